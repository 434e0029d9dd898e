import { test, expect, openDeck, openSettings, received } from './support/deck';
import type { Page } from '@playwright/test';
import { relayLinks } from './support/session';

// The remote-control switch in the settings dialog against the reference daemon and the dev
// stack's relay: the daemon's reported relay state on screen, and the relay's own list of open
// links, both ways.

const relayStatuses = (messages: Record<string, unknown>[]) =>
  messages.filter((m) => m.type === 'relayStatus').map((m) => m.connected);

test('the remote-control switch opens and closes the relay link', async ({ page, daemon }) => {
  const messages = received(page);
  // Whatever an earlier test's daemon held is gone before this one starts.
  await expect.poll(relayLinks, { timeout: 30_000 }).toEqual([]);
  await openDeck(page, daemon);
  await openSettings(page);

  const dialog = page.getByRole('dialog', { name: 'Settings' });
  const relayRow = dialog.locator('dt:text-is("Relay") + dd');
  // The check box itself is not displayed; its track is what the operator clicks.
  const remote = dialog.locator('.switch input[type="checkbox"]');
  const track = dialog.locator('.switch .track');

  // Signed in and linked, the page asked for the relay by itself.
  await expect.poll(() => relayStatuses(messages), { timeout: 30_000 }).toContain(true);
  await expect(relayRow.locator('.pill')).toHaveText('connected');
  await expect(relayRow.locator('.pill')).toHaveClass(/\bok\b/);
  await expect(relayRow.locator('.err')).toHaveCount(0);
  await expect(remote).toBeChecked();
  await expect.poll(relayLinks, { timeout: 30_000 }).toEqual([expect.objectContaining({ sub: 'dev-operator-1' })]);

  // Off: the page shows it at once, the daemon closes the link and says so, the relay sees it go.
  const reportsBefore = relayStatuses(messages).length;
  await track.click();
  await expect(relayRow.locator('.pill')).toHaveText('off');
  await expect(relayRow.locator('.pill')).not.toHaveClass(/\bok\b/);
  await expect(remote).not.toBeChecked();
  await expect.poll(() => relayStatuses(messages).slice(reportsBefore), { timeout: 30_000 }).toEqual([false]);
  await expect.poll(relayLinks, { timeout: 30_000 }).toEqual([]);

  // On again: a new link, reported connected by the daemon and listed by the relay.
  await track.click();
  await expect.poll(() => relayStatuses(messages).at(-1), { timeout: 30_000 }).toBe(true);
  await expect(relayRow.locator('.pill')).toHaveText('connected');
  await expect(remote).toBeChecked();
  await expect.poll(relayLinks, { timeout: 30_000 }).toEqual([expect.objectContaining({ sub: 'dev-operator-1' })]);
  await expect(page.locator('.hud .conn')).toHaveText('LINK');
});

/** The relay requests the page sent, one list per socket it opened, in order. */
function relaySends(page: Page): string[][] {
  const perSocket: string[][] = [];
  page.on('websocket', (ws) => {
    const sends: string[] = [];
    perSocket.push(sends);
    ws.on('framesent', ({ payload }) => {
      if (typeof payload !== 'string') return;
      const type = (JSON.parse(payload) as { type?: unknown }).type;
      if (type === 'enableRelay' || type === 'disableRelay') sends.push(type);
    });
  });
  return perSocket;
}

test('switched off, the switch stays off and every new link is told "disableRelay"', async ({ page, daemon }) => {
  const messages = received(page);
  const sends = relaySends(page);
  await expect.poll(relayLinks, { timeout: 30_000 }).toEqual([]);
  await openDeck(page, daemon);
  await openSettings(page);
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  const remote = dialog.locator('.switch input[type="checkbox"]');
  await expect.poll(() => relayStatuses(messages), { timeout: 30_000 }).toContain(true);
  await expect.poll(relayLinks, { timeout: 30_000 }).toEqual([expect.objectContaining({ sub: 'dev-operator-1' })]);
  // One link, one request for the relay.
  expect(sends).toEqual([['enableRelay']]);

  // Off while linked: the daemon drops the relay and says so; the switch keeps the choice.
  const reportsBefore = relayStatuses(messages).length;
  await dialog.locator('.switch .track').click();
  await expect.poll(() => relayStatuses(messages).slice(reportsBefore), { timeout: 30_000 }).toEqual([false]);
  await expect.poll(relayLinks, { timeout: 30_000 }).toEqual([]);
  await expect(remote).not.toBeChecked();
  expect(sends).toEqual([['enableRelay', 'disableRelay']]);

  // A reload is a new link: it carries "disableRelay" and no token, and the switch reads off.
  await page.reload();
  await expect(page.locator('.hud .conn')).toHaveText('LINK', { timeout: 30_000 });
  await expect.poll(() => sends.at(-1), { timeout: 30_000 }).toEqual(['disableRelay']);
  await openSettings(page);
  await expect(remote).not.toBeChecked();
  await expect(dialog.locator('dt:text-is("Relay") + dd .pill')).toHaveText('off');
  await expect.poll(relayLinks, { timeout: 5_000 }).toEqual([]);
  expect(sends.flat().filter((type) => type === 'enableRelay')).toHaveLength(1);
});
