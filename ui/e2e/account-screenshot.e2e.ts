import { test, expect } from '@playwright/test';
import { mkdirSync } from 'node:fs';
import { Daemon, freePort } from './support/daemon';
import { repoRoot } from './support/env';
import { seedSession } from './support/session';

// `make screenshot-sign-in` runs this alone: the sign-in screen's three faces and the project
// switcher's open menu, saved under artifacts/ for a look by eye.

const shot = (name: string) => `${repoRoot}artifacts/${name}.png`;

test.beforeAll(() => mkdirSync(`${repoRoot}artifacts`, { recursive: true }));

test('the sign-in screen: restoring, waiting for the browser, and signed out with an error', async ({ page }) => {
  await seedSession(page);
  // Hold the account answer so the restoring face stays, then refuse it.
  let answer: () => Promise<void> = async () => {};
  await page.route('**/api/account/me', (route) => {
    answer = () => route.fulfill({ status: 500, json: { message: 'Account service is down <b>now</b>' } });
  });
  await page.goto('/');
  await expect(page.getByText('Restoring your session…')).toBeVisible();
  await page.screenshot({ path: shot('sign-in-loading') });
  await answer();
  await expect(page.locator('.gate .err')).toHaveText('Account service is down <b>now</b>');
  await page.screenshot({ path: shot('sign-in-signedout') });

  const tab = page.context().waitForEvent('page');
  await page.getByRole('button', { name: 'Sign in with Keyvane →' }).click();
  await (await tab).close();
  await expect(page.getByRole('heading', { name: 'Continue in your browser' })).toBeVisible();
  await page.screenshot({ path: shot('sign-in-authorizing') });
});

test('the project switcher menu with two projects and linked paths', async ({ page }) => {
  const daemon = new Daemon(await freePort());
  await daemon.start();
  try {
    await seedSession(page);
    await page.goto(`/?bridge=${encodeURIComponent(daemon.bridgeUrl)}`);
    await expect(page.getByPlaceholder('Message the agent…')).toBeEnabled();
    await page.locator('.switcher .trigger').click();
    for (const path of ['/home/operator/work/shop/frontend', '/home/operator/work/shop/services/api/src/main.ts']) {
      await page.getByPlaceholder('/path/to/repo or file').fill(path);
      await page.getByRole('button', { name: 'Link', exact: true }).click();
    }
    await page.getByRole('button', { name: '+ New project' }).click();
    await page.getByPlaceholder('Project name').fill('Shop API v2');
    await page.getByPlaceholder('ws://127.0.0.1:port').fill('ws://127.0.0.1:9100');
    await expect(page.locator('.ppath')).toHaveCount(2);
    await page.screenshot({ path: shot('switcher-menu') });
  } finally {
    await daemon.stop();
  }
});
