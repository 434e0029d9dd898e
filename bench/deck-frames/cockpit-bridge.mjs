// The fake bridge for the deck in the real cockpit window and in Chromium --app (trees.py): the
// devices and pictures of the Chromium traces, on the cockpit's bridge port, with the poll-tick lag probe.
//
//   node cockpit-bridge.mjs --frames DIR --dist DIR --session FILE [--devices 8] [--port 7878]
//
// It listens at once (before the cockpit starts, so the daemon the cockpit starts finds the port
// taken) and then answers commands on standard input, one JSON line each on standard output:
// "grid WxH" (where the deck's Grid button sits in a window of that size: the built page in
// Chromium, signed in), "stats", "measure SECONDS" (the poll-tick lag probe over that stretch).
import { createRequire } from 'node:module';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { startBridge, startStatic, benchDevices, lagSummary } from './servers.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../ui/package.json'));
const { chromium } = require('playwright-core');

const { values: opts } = parseArgs({
  options: {
    frames: { type: 'string' },
    dist: { type: 'string' },
    session: { type: 'string' },
    port: { type: 'string', default: '7878' },
    devices: { type: 'string', default: '8' },
  },
});
const DEVICES = benchDevices(Number(opts.devices));
const say = (message) => console.log(JSON.stringify(message));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function gridButton(pictures, [width, height]) {
  const { seedSession } = await import(pathToFileURL(opts.session).href);
  const bridge = await startBridge(pictures, DEVICES);
  const web = await startStatic(opts.dist);
  const profile = await mkdtemp(join(tmpdir(), 'cockpit-bridge-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport: { width, height },
    ignoreHTTPSErrors: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await seedSession(page);
    await page.goto(`http://127.0.0.1:${web.port}/?bridge=${encodeURIComponent(`ws://127.0.0.1:${bridge.port}`)}`);
    const grid = page.getByRole('button', { name: /^grid$/i });
    await grid.waitFor({ timeout: 60_000 });
    const box = await grid.boundingBox();
    return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  } finally {
    await context.close().catch(() => {});
    await rm(profile, { recursive: true, force: true });
    await bridge.close();
    await web.close();
  }
}

const files = (await readdir(opts.frames)).filter((f) => f.endsWith('.jpg')).sort();
const pictures = await Promise.all(files.map(async (f) => (await readFile(join(opts.frames, f))).toString('base64')));
const bridge = await startBridge(pictures, DEVICES, Number(opts.port));
say({ listening: bridge.port });
// Where the Grid button sits, by window size: the same page puts it in the same place every time.
const grids = new Map();
for await (const line of createInterface({ input: process.stdin })) {
  const [command, arg] = line.trim().split(' ');
  if (command === 'grid') {
    if (!grids.has(arg)) grids.set(arg, await gridButton(pictures, arg.split('x').map(Number)));
    say({ grid: grids.get(arg) });
  }
  if (command === 'stats') say({ stats: bridge.stats });
  if (command === 'measure') {
    bridge.ticks.reset();
    const before = bridge.stats.framesSent;
    await sleep(Number(arg) * 1000);
    say({ lag: lagSummary(bridge.ticks.lateness()), frames: bridge.stats.framesSent - before });
  }
  if (command === 'quit') break;
}
await bridge.close();
process.exit(0);
