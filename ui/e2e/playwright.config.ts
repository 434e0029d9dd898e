import { defineConfig } from '@playwright/test';
import { fileURLToPath } from 'node:url';
import { chromiumLaunchOptions, PREVIEW_PORT, repoRoot } from './support/env';

// Browser tests drive the built page (ui/dist) in Debian's Chromium against the reference daemon,
// signed in against the dev stack (on the dev flavor's fixed ports: run under an isolated network
// when other tests may hold them). The page trusts the dev stack's own CA by ignoring certificate
// errors, as the dev build trusts it through its compiled-in certificate.
export default defineConfig({
  testDir: '.',
  testMatch: '*.e2e.ts',
  fullyParallel: false,
  workers: 1,
  forbidOnly: !!process.env.CI,
  retries: 0,
  timeout: 60_000,
  expect: { timeout: 10_000 },
  reporter: [['list']],
  outputDir: '../test-results',
  use: {
    browserName: 'chromium',
    baseURL: `http://127.0.0.1:${PREVIEW_PORT}`,
    viewport: { width: 1240, height: 820 },
    launchOptions: chromiumLaunchOptions,
    trace: 'retain-on-failure',
    ignoreHTTPSErrors: true,
  },
  webServer: [
    {
      command: `npx vite preview --host 127.0.0.1 --port ${PREVIEW_PORT} --strictPort`,
      url: `http://127.0.0.1:${PREVIEW_PORT}/`,
      cwd: fileURLToPath(new URL('..', import.meta.url)),
      reuseExistingServer: false,
      timeout: 60_000,
    },
    {
      command: `python3 tools/devstack/devstack.py --ca-dir build/dev/devstack/ca`,
      url: 'https://127.0.0.1:47802/api/account/me',
      ignoreHTTPSErrors: true,
      cwd: repoRoot,
      reuseExistingServer: false,
      timeout: 60_000,
      gracefulShutdown: { signal: 'SIGTERM', timeout: 5_000 },
      // One line per request: too much beside the test list.
      stderr: 'ignore',
    },
  ],
});
