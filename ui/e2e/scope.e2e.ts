import { test, expect, openDeck } from './support/deck';
import type { Page } from '@playwright/test';

// The project scope against the reference daemon: its "hello" says it reads "projectScope", and the
// page tells it the active project's linked files and folders on linking and whenever the operator
// links or unlinks one in the project switcher.

/** The paths of every "projectScope" the page sent, in order, over all its sockets. */
function scopesSent(page: Page): string[][] {
  const scopes: string[][] = [];
  page.on('websocket', (ws) => {
    ws.on('framesent', ({ payload }) => {
      if (typeof payload !== 'string') return;
      const message = JSON.parse(payload) as { type?: unknown; paths?: string[] };
      if (message.type === 'projectScope') scopes.push(message.paths ?? []);
    });
  });
  return scopes;
}

test('the daemon hears the linked paths on linking and on every link and unlink', async ({ page, daemon }) => {
  const scopes = scopesSent(page);
  await openDeck(page, daemon);
  await expect.poll(() => scopes, { timeout: 30_000 }).toEqual([[]]);

  await page.locator('.switcher .trigger').click();
  const menu = page.locator('.switcher .menu');
  const field = menu.getByPlaceholder('/path/to/repo or file');
  await field.click();
  await page.keyboard.type('/srv/shop/frontend');
  await page.keyboard.press('Enter');
  await expect.poll(() => scopes).toEqual([[], ['/srv/shop/frontend']]);

  await field.click();
  await page.keyboard.type('/srv/shop/terms.pdf');
  await menu.getByRole('button', { name: 'Link', exact: true }).click();
  await expect.poll(() => scopes.at(-1)).toEqual(['/srv/shop/frontend', '/srv/shop/terms.pdf']);

  await menu.getByRole('button', { name: 'unlink' }).first().click();
  await expect.poll(() => scopes.at(-1)).toEqual(['/srv/shop/terms.pdf']);
  expect(scopes).toHaveLength(4);
});
