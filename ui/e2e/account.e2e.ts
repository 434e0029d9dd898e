import { test, expect, type Page } from '@playwright/test';
import { Daemon, freePort } from './support/daemon';
import { seedSession } from './support/session';

// Sign-in gating, the project switcher and sign-out outside the shell, signed in against the dev
// stack with a seeded session, linked to reference daemons on ports of their own.

const daemons: Daemon[] = [];

async function startDaemon(): Promise<Daemon> {
  const daemon = new Daemon(await freePort());
  daemons.push(daemon);
  await daemon.start();
  return daemon;
}

test.afterEach(async ({}, testInfo) => {
  for (const daemon of daemons.splice(0)) {
    if (testInfo.status !== testInfo.expectedStatus) await testInfo.attach('daemon log', { body: daemon.log });
    await daemon.stop();
  }
});

const connections = (daemon: Daemon) => daemon.log.match(/client \d+ connected/g)?.length ?? 0;

async function openSignedIn(page: Page, daemon: Daemon): Promise<void> {
  await seedSession(page);
  await page.goto(`/?bridge=${encodeURIComponent(daemon.bridgeUrl)}`);
  await expect(page.getByPlaceholder('Message the agent…')).toBeEnabled();
}

test('without a session the sign-in face shows and no bridge connection opens', async ({ page }) => {
  const daemon = await startDaemon();
  await page.goto(`/?bridge=${encodeURIComponent(daemon.bridgeUrl)}`);
  await expect(page.getByRole('heading', { name: 'Sign in to Vellumcord' })).toBeVisible();
  await expect(page.locator('.gate .err')).toHaveCount(0);
  // Give a wrongly started link every chance to show up before looking.
  await page.waitForTimeout(2000);
  expect(connections(daemon)).toBe(0);
});

test('a seeded session opens the deck; the switcher adds a project and the client moves to its address', async ({
  page,
}) => {
  const first = await startDaemon();
  const second = await startDaemon();
  await openSignedIn(page, first);
  await expect.poll(() => connections(first)).toBe(1);

  await page.locator('.switcher .trigger').click();
  await page.getByRole('button', { name: '+ New project' }).click();
  await page.getByPlaceholder('Project name').fill('Second bridge');
  await page.getByPlaceholder('ws://127.0.0.1:port').fill(second.bridgeUrl);
  await page.getByRole('button', { name: 'Add', exact: true }).click();

  await expect(page.locator('.switcher .menu')).toHaveCount(0);
  await expect(page.locator('.switcher .pname')).toHaveText('Second bridge');
  await expect.poll(() => connections(second), { timeout: 20_000 }).toBe(1);
  await expect.poll(() => first.log).toContain('disconnected (0 open)');
  await expect(page.getByPlaceholder('Message the agent…')).toBeEnabled();
});

test('the scope block links and unlinks a path, and the link survives a reload', async ({ page }) => {
  const daemon = await startDaemon();
  await openSignedIn(page, daemon);
  await page.locator('.switcher .trigger').click();
  await expect(page.locator('.scope-empty')).toContainText('No files or folders linked.');
  await expect(page.locator('.pickrow')).toHaveCount(0);
  const field = page.getByPlaceholder('/path/to/repo or file');
  await field.fill('  /work/shop/web  ');
  await field.press('Enter');
  await expect(page.locator('.ppath')).toHaveText(['/work/shop/web']);
  await expect(field).toHaveValue('');

  await page.reload();
  await expect(page.getByPlaceholder('Message the agent…')).toBeEnabled();
  await page.locator('.switcher .trigger').click();
  await expect(page.locator('.ppath')).toHaveText(['/work/shop/web']);
  await page.getByRole('button', { name: 'unlink' }).click();
  await expect(page.locator('.ppath')).toHaveCount(0);
  await expect(page.locator('.scope-empty')).toBeVisible();
});

test('sign-out returns to the sign-in face, withdraws the relay and closes the bridge for good', async ({ page }) => {
  const daemon = await startDaemon();
  await openSignedIn(page, daemon);
  await expect.poll(() => daemon.log).toContain('relay: ');

  await page.getByRole('button', { name: 'Account' }).click();
  await page.getByRole('button', { name: 'Sign out' }).click();
  await expect(page.getByRole('heading', { name: 'Sign in to Vellumcord' })).toBeVisible();
  await expect.poll(() => daemon.log).toContain('disconnected (0 open)');
  const log = daemon.log;
  expect(log.lastIndexOf('relay: off')).toBeGreaterThan(-1);
  expect(log.lastIndexOf('relay: off')).toBeLessThan(log.lastIndexOf('disconnected (0 open)'));
  expect(await page.evaluate(() => localStorage.getItem('vellumcord.auth.v2'))).toBeNull();

  // The client stays stopped: the bridge's 1500 ms retry would have opened a second connection.
  await page.waitForTimeout(4000);
  expect(connections(daemon)).toBe(1);
  await page.reload();
  await expect(page.getByRole('heading', { name: 'Sign in to Vellumcord' })).toBeVisible();
});
