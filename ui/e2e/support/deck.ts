import { test as base, expect, type Page } from '@playwright/test';
import { Daemon, freePort } from './daemon';
import { seedSession } from './session';

// The signed-in deck against a reference daemon of its own: each test gets a started daemon on a
// free port (stopped after the test, its log attached when the test failed) and opens the page
// with a seeded session through `openDeck`.

export const test = base.extend<{ daemon: Daemon }>({
  daemon: async ({}, use, testInfo) => {
    const daemon = new Daemon(await freePort());
    await daemon.start();
    try {
      await use(daemon);
    } finally {
      if (testInfo.status !== testInfo.expectedStatus) await testInfo.attach('daemon log', { body: daemon.log });
      await daemon.stop();
    }
  },
});

export { expect };

/** Signs in through the dev stack, opens the deck on the daemon's bridge and waits for the link. */
export async function openDeck(page: Page, daemon: Daemon): Promise<void> {
  await seedSession(page);
  await page.goto(`/?bridge=${encodeURIComponent(daemon.bridgeUrl)}`);
  await expect(page.locator('.hud .conn')).toHaveText('LINK', { timeout: 30_000 });
  await expect(page.getByPlaceholder('Message the agent…')).toBeEnabled();
}

/** Every message the daemon sent the page from now on, parsed. */
export function received(page: Page): Record<string, unknown>[] {
  const messages: Record<string, unknown>[] = [];
  page.on('websocket', (ws) =>
    ws.on('framereceived', ({ payload }) => {
      if (typeof payload === 'string') messages.push(JSON.parse(payload) as Record<string, unknown>);
    }),
  );
  return messages;
}

/** Opens the settings dialog from the account menu. */
export async function openSettings(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Account' }).click();
  await page.locator('.acct-menu').getByRole('button', { name: 'Settings' }).click();
  await expect(page.getByRole('dialog', { name: 'Settings' })).toBeVisible();
}

/** The value under a header readout's label. */
export const readout = (page: Page, label: string) =>
  page
    .locator('.readout .cell')
    .filter({ has: page.locator('.label', { hasText: label }) })
    .locator('.value');
