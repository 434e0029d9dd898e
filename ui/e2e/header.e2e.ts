import { mkdirSync } from 'node:fs';
import { test, expect, openDeck, openSettings, readout, received } from './support/deck';
import { repoRoot } from './support/env';

// The signed-in page's header, account menu and settings dialog against the reference daemon.

test('the readouts follow the daemon: session, driven count, and the link lost and found again', async ({
  page,
  daemon,
}) => {
  const messages = received(page);
  await openDeck(page, daemon);
  const hello = () => messages.find((m) => m.type === 'hello') as { sessionId: string } | undefined;
  await expect.poll(() => hello()?.sessionId).toBeTruthy();
  await expect(readout(page, 'Session')).toHaveText(hello()!.sessionId.slice(0, 8));
  await expect(readout(page, 'UTC')).toHaveText(/^\d\d:\d\d:\d\d$/);
  await expect(readout(page, 'Driven')).toHaveText('0');

  const field = page.locator('.composer textarea');
  await field.fill('open example.com');
  await field.press('Enter');
  await field.blur();
  await expect(page.locator('.dock .approval')).toHaveCount(1);
  await page.keyboard.press('a');
  await expect(readout(page, 'Driven')).toHaveText('1');

  await daemon.stop();
  await expect(page.locator('.hud .conn')).toHaveText('NO LINK');
  await expect(page.locator('.hud .conn')).not.toHaveClass(/\bon\b/);
  await daemon.start();
  await expect(page.locator('.hud .conn')).toHaveText('LINK', { timeout: 20_000 });
  await expect(page.locator('.hud .conn')).toHaveClass(/\bon\b/);
});

test('a mode chosen in the header shows in the dialog and comes back from the daemon', async ({ page, daemon }) => {
  const messages = received(page);
  await openDeck(page, daemon);
  await page.locator('.modes').getByRole('button', { name: 'Auto' }).click();
  await expect.poll(() => messages.some((m) => m.type === 'modeChanged' && m.mode === 'auto-pilot')).toBe(true);
  await expect(page.locator('.modes button.active')).toHaveText('Auto');
  await openSettings(page);
  await expect(page.locator('.modal .seg button.active')).toHaveText('Auto');
  await page.locator('.modal .seg').getByRole('button', { name: 'Manual' }).click();
  await expect(page.locator('.modes button.active')).toHaveText('Manual');
  await expect.poll(() => messages.some((m) => m.type === 'modeChanged' && m.mode === 'manual')).toBe(true);
});

test('diagnostics read back from the clipboard are the six expected lines', async ({ page, context, daemon }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const messages = received(page);
  await openDeck(page, daemon);
  await expect.poll(() => messages.some((m) => m.type === 'hello')).toBe(true);
  const sessionId = (messages.find((m) => m.type === 'hello') as { sessionId: string }).sessionId;
  await openSettings(page);
  await page.getByRole('button', { name: 'Copy diagnostics' }).click();
  await expect(page.getByRole('button', { name: 'Copied ✓' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Copy diagnostics' })).toBeVisible({ timeout: 5_000 });
  const text = await page.evaluate(() => navigator.clipboard.readText());
  // Outside the shell there is no version; the daemon row names the active project's address.
  expect(text.split('\n')).toEqual([
    'Vellumcord —',
    'account: operator@vellumcord.test',
    'daemon: linked @ ws://127.0.0.1:7878',
    expect.stringMatching(/^relay: (off|connected)( — .*)? @ wss:\/\/127\.0\.0\.1:47804\/relay$/),
    `session: ${sessionId} · mode: co-pilot · driven: 0`,
    'devices: 0',
  ]);
});

test('the account menu opens the settings and signs out', async ({ page, daemon }) => {
  await openDeck(page, daemon);
  await openSettings(page);
  // The backdrop's middle lies under the dialog: click it at a corner.
  await page.getByRole('button', { name: 'Close settings' }).click({ position: { x: 8, y: 8 } });
  await expect(page.getByRole('dialog')).toHaveCount(0);
  await page.getByRole('button', { name: 'Account' }).click();
  await expect(page.locator('.acct-id')).toHaveText('operator@vellumcord.test');
  await page.locator('.acct-menu').getByRole('button', { name: 'Sign out' }).click();
  await expect(page.locator('.hud')).toHaveCount(0);
  await expect(page.locator('.hud .conn')).toHaveCount(0);
});

test('a device without viewport numbers or pixel ratio renders a live window', async ({ page, daemon }) => {
  // A stand-in bridge on the daemon's address: it lists one bare device and answers frames.
  await page.routeWebSocket(daemon.bridgeUrl, (ws) => {
    ws.send(JSON.stringify({ type: 'hello', sessionId: 'stand-in-session', mode: 'manual' }));
    ws.onMessage((text) => {
      const message = JSON.parse(String(text)) as { type: string; device?: string };
      if (message.type === 'requestDevices') {
        ws.send(JSON.stringify({ type: 'devices', devices: [{ id: 'bare-1', name: 'Bare', platform: 'web' }] }));
      }
      if (message.type === 'captureFrame') {
        // A 1 × 1 transparent PNG.
        const base64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
        ws.send(JSON.stringify({ type: 'frame', frame: { device: message.device, image: { format: 'png', base64 } } }));
      }
    });
  });
  await openDeck(page, daemon);
  const panel = page.locator('.surface article.panel');
  await expect(panel).toHaveCount(1);
  await expect(panel.locator('.viewport')).toHaveText('×');
  await expect(panel.locator('.dpr')).toHaveText('@x');
  await expect(panel.locator('.screen img')).toBeVisible({ timeout: 15_000 });
  await expect(panel.locator('.age')).toHaveText(/^\d+(\.\d)? s$/);
});

test('the start script sits inside the display: contents container', async ({ page }) => {
  await page.goto('/');
  await expect(page.locator('#app > script[type="module"]')).toHaveCount(1);
  expect(await page.locator('#app').evaluate((el) => getComputedStyle(el).display)).toBe('contents');
});

test('screenshots of the header, the account menu and the settings dialog', async ({ page, daemon }) => {
  await openDeck(page, daemon);
  mkdirSync(`${repoRoot}artifacts`, { recursive: true });
  await page.waitForTimeout(400);
  await page.locator('.hud').screenshot({ path: `${repoRoot}artifacts/header.png` });
  await page.getByRole('button', { name: 'Account' }).click();
  await page.screenshot({
    path: `${repoRoot}artifacts/account-menu.png`,
    clip: { x: 640, y: 0, width: 600, height: 220 },
  });
  await page.locator('.acct-menu').getByRole('button', { name: 'Settings' }).click();
  await page.screenshot({ path: `${repoRoot}artifacts/settings.png` });
  await expect(page.getByRole('dialog', { name: 'Settings' })).toBeVisible();
});
