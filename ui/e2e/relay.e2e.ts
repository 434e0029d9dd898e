import { test, expect, openDeck, openSettings, received } from './support/deck';
import type { Page } from '@playwright/test';
import { CuttableLink } from './support/cuttableLink';
import { refuseRelayTokens, relayLinks, seedSession } from './support/session';

// The remote-control switch in the settings dialog against the reference daemon and the dev
// stack's relay: the daemon's reported relay state on screen, and the relay's own list of open
// links, both ways; and, link by link, exactly the relay requests the page sent.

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

interface Link {
  /** The types of the messages the page sent on this link, in order. */
  sent: string[];
  /** What the daemon reported of its relay on this link, in order. */
  statuses: { connected: boolean; error?: string }[];
}

/** Every link the page opened (a socket it sent on), oldest first, with its traffic. */
function watchLinks(page: Page): Link[] {
  const links: Link[] = [];
  page.on('websocket', (ws) => {
    const link: Link = { sent: [], statuses: [] };
    ws.on('framesent', ({ payload }) => {
      if (typeof payload !== 'string') return;
      if (link.sent.length === 0) links.push(link);
      link.sent.push(String((JSON.parse(payload) as { type?: unknown }).type));
    });
    ws.on('framereceived', ({ payload }) => {
      if (typeof payload !== 'string') return;
      const message = JSON.parse(payload) as { type?: unknown; connected?: boolean; error?: string };
      if (message.type !== 'relayStatus') return;
      link.statuses.push(
        message.error === undefined
          ? { connected: message.connected! }
          : { connected: message.connected!, error: message.error },
      );
    });
  });
  return links;
}

const relaySendsOf = (links: Link[]) => links.map((link) => link.sent.filter((type) => type.endsWith('Relay')));

test('the relay walk: on, a new project, off while linked, off while unlinked then relinked, a refused relay switched off', async ({
  page,
  daemon,
}) => {
  test.setTimeout(120_000);
  await expect.poll(relayLinks, { timeout: 30_000 }).toEqual([]);
  const cuttable = await CuttableLink.to(daemon.port);
  const links = watchLinks(page);
  const tokens = await seedSession(page);
  try {
    await page.goto(`/?bridge=${encodeURIComponent(cuttable.bridgeUrl)}`);
    await expect(page.locator('.hud .conn')).toHaveText('LINK', { timeout: 30_000 });
    await openSettings(page);
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    const remote = dialog.locator('.switch input[type="checkbox"]');
    const pill = dialog.locator('dt:text-is("Relay") + dd .pill');
    const error = dialog.locator('dt:text-is("Relay") + dd .err');
    const operatorLink = [expect.objectContaining({ sub: 'dev-operator-1' })];
    // The operator's click lands on the switch's track (the check box itself is not displayed).
    const clickSwitch = async () => {
      const box = (await dialog.locator('.switch .track').boundingBox())!;
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    };
    const lastStatus = (link: number) => links[link]?.statuses.at(-1);

    // On: signed in and linked, the page asked for the relay once, and the relay holds the link.
    await expect.poll(() => lastStatus(0), { timeout: 30_000 }).toEqual({ connected: true });
    await expect.poll(relayLinks, { timeout: 30_000 }).toEqual(operatorLink);
    await expect(remote).toBeChecked();
    await expect(pill).toHaveText('connected');
    expect(relaySendsOf(links)).toEqual([['enableRelay']]);

    // A project created on the same daemon moves the client to it: the new link carries the armed
    // relay once, and the daemon keeps its one relay link.
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
    await page.locator('.switcher .trigger').click();
    await page.getByRole('button', { name: '+ New project' }).click();
    await page.getByPlaceholder('Project name').fill('Same daemon');
    await page.getByPlaceholder('ws://127.0.0.1:port').fill(cuttable.bridgeUrl);
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await expect.poll(() => links.length, { timeout: 30_000 }).toBe(2);
    await expect(page.locator('.hud .conn')).toHaveText('LINK', { timeout: 30_000 });
    await openSettings(page);
    await expect(pill).toHaveText('connected');
    expect(await relayLinks()).toEqual(operatorLink);
    expect(relaySendsOf(links)).toEqual([['enableRelay'], ['enableRelay']]);
    // From here on the project's link is the first one watched.
    links.shift();

    // Off while linked: the daemon drops the relay and says so.
    await clickSwitch();
    await expect(remote).not.toBeChecked();
    await expect(pill).toHaveText('off');
    await expect.poll(() => lastStatus(0), { timeout: 30_000 }).toEqual({ connected: false });
    await expect.poll(relayLinks, { timeout: 30_000 }).toEqual([]);
    expect(relaySendsOf(links)).toEqual([['enableRelay', 'disableRelay']]);

    // On again, then the link to the daemon is lost: the daemon keeps the relay it was asked for.
    await clickSwitch();
    await expect.poll(() => lastStatus(0), { timeout: 30_000 }).toEqual({ connected: true });
    await expect.poll(relayLinks, { timeout: 30_000 }).toEqual(operatorLink);
    await cuttable.cut();
    await expect(page.locator('.hud .conn')).toHaveText('NO LINK');
    // Off while unlinked: the switch and the pill show it at once; the daemon cannot hear it yet.
    await clickSwitch();
    await expect(remote).not.toBeChecked();
    await expect(pill).toHaveText('off');
    expect(await relayLinks()).toEqual(operatorLink);
    // Relinked: the new link tells the daemon "disableRelay", and the relay link goes.
    await cuttable.restore();
    await expect(page.locator('.hud .conn')).toHaveText('LINK', { timeout: 30_000 });
    await expect.poll(() => lastStatus(1), { timeout: 30_000 }).toEqual({ connected: false });
    await expect.poll(relayLinks, { timeout: 30_000 }).toEqual([]);
    await expect(remote).not.toBeChecked();
    expect(relaySendsOf(links)).toEqual([['enableRelay', 'disableRelay', 'enableRelay'], ['disableRelay']]);

    // A relay that refuses the operator's token: switched on, the daemon reports the refusal, the
    // switch keeps the operator's choice, and no link is held.
    await refuseRelayTokens([tokens.access_token]);
    await clickSwitch();
    await expect(remote).toBeChecked();
    await expect.poll(() => lastStatus(1)?.error ?? '', { timeout: 30_000 }).toContain('401');
    expect(lastStatus(1)?.connected).toBe(false);
    await expect(pill).toHaveText('off');
    await expect(error).toContainText('401');
    expect(await relayLinks()).toEqual([]);
    // Switched off: the daemon stops trying and reports off without an error.
    await clickSwitch();
    await expect(remote).not.toBeChecked();
    await expect.poll(() => lastStatus(1), { timeout: 30_000 }).toEqual({ connected: false });
    await expect(error).toHaveCount(0);
    // With the refusal lifted, nothing comes back: no retry outlived the switch.
    await refuseRelayTokens([]);
    await page.waitForTimeout(3_000);
    expect(await relayLinks()).toEqual([]);
    expect(relaySendsOf(links)).toEqual([
      ['enableRelay', 'disableRelay', 'enableRelay'],
      ['disableRelay', 'enableRelay', 'disableRelay'],
    ]);
    expect(links.map((link) => link.sent[0])).toEqual(['requestDevices', 'requestDevices']);
  } finally {
    await refuseRelayTokens([]);
    await cuttable.cut();
  }
});

test('with no daemon yet the Relay row says NO LINK, as the Daemon row does; linked, it shows the relay', async ({
  page,
  daemon,
}) => {
  await expect.poll(relayLinks, { timeout: 30_000 }).toEqual([]);
  await daemon.stop();
  await seedSession(page);
  await page.goto(`/?bridge=${encodeURIComponent(daemon.bridgeUrl)}`);
  await expect(page.locator('.hud .conn')).toHaveText('NO LINK');
  await openSettings(page);
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  const daemonRow = dialog.locator('dt:text-is("Daemon") + dd');
  const relayRow = dialog.locator('dt:text-is("Relay") + dd');
  await expect(daemonRow.locator('.pill')).toHaveText('NO LINK');
  await expect(relayRow.locator('.pill')).toHaveText('off');
  await expect(relayRow.locator('.rnote')).toHaveText('NO LINK');

  await daemon.start();
  await expect(daemonRow.locator('.pill')).toHaveText('linked', { timeout: 30_000 });
  await expect(relayRow.locator('.pill')).toHaveText('connected', { timeout: 30_000 });
  await expect(relayRow.locator('.rnote')).toHaveCount(0);
});
