// The Chromium anchor's stored session for the launch-deck benchmark: a profile whose local storage
// holds the operator's session for the page's origin, seeded as the deck-frames benchmark and the
// browser tests seed it (tokens from the dev stack, written before the page's scripts run). The
// page is loaded once, until the deck shows, and the browser closed, so that the storage is on disk.
//
//   node seed-chromium.mjs --session <sign-in module> --profile <dir> --url <page address>
import { createRequire } from 'node:module';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../ui/package.json'));
const { chromium } = require('playwright-core');

const { values: opts } = parseArgs({
  options: {
    session: { type: 'string' },
    profile: { type: 'string' },
    url: { type: 'string' },
  },
});
if (!opts.session || !opts.profile || !opts.url)
  throw new Error('usage: seed-chromium.mjs --session FILE --profile DIR --url URL');

const { seedSession } = await import(pathToFileURL(opts.session).href);
const context = await chromium.launchPersistentContext(opts.profile, {
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  ignoreHTTPSErrors: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  const page = context.pages()[0] ?? (await context.newPage());
  await seedSession(page);
  await page.goto(opts.url);
  // Signed in: the deck's layout switch is on the page.
  await page.getByRole('button', { name: /^grid$/i }).waitFor({ timeout: 60_000 });
} finally {
  await context.close();
}
