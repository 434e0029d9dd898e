import type { CDPSession, Locator, Page } from '@playwright/test';
import { test, expect, openDeck } from './support/deck';
import { seedSession } from './support/session';

// The deck without a pointer and through a screen reader's eyes: the main job walked with the
// keyboard alone, the live regions read from Chromium's accessibility tree, and reduced motion.

/** Presses Tab until `target` has the focus; fails when it never comes. */
async function tabTo(page: Page, target: Locator, limit = 80): Promise<void> {
  for (let i = 0; i < limit; i++) {
    if (await target.evaluate((element) => element === document.activeElement)) return;
    await page.keyboard.press('Tab');
  }
  throw new Error(`Tab never reached ${target}`);
}

const focused = (locator: Locator) => locator.evaluate((element) => element === document.activeElement);

/** The text a live region holds as the accessibility tree has it, with its live property. */
async function liveRegion(cdp: CDPSession, selector: string): Promise<{ live: unknown; text: string } | null> {
  const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  if (nodeId === 0) return null;
  const { node } = await cdp.send('DOM.describeNode', { nodeId });
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const byId = new Map(nodes.map((ax) => [ax.nodeId, ax]));
  const region = nodes.find((ax) => ax.backendDOMNodeId === node.backendNodeId);
  if (!region || region.ignored) return null;
  const text = (ids: string[] = []): string =>
    ids
      .map((id) => byId.get(id))
      .map((ax) => (ax?.role?.value === 'StaticText' ? String(ax.name?.value ?? '') : text(ax?.childIds)))
      .join('');
  const live = region.properties?.find((property) => property.name === 'live')?.value.value;
  return { live, text: text(region.childIds) };
}

test('a new request for clearance and the lost link are announced through regions present from the start', async ({
  page,
  daemon,
}) => {
  await seedSession(page);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Accessibility.enable');
  await page.goto(`/?bridge=${encodeURIComponent(daemon.bridgeUrl)}`);
  await expect(page.locator('[data-announce="clearance"]')).toBeAttached();
  // At load, before any request and before the link: the regions are there, live and empty.
  expect(await liveRegion(cdp, '[data-announce="clearance"]')).toEqual({ live: 'assertive', text: '' });
  expect(await liveRegion(cdp, '[data-announce="link"]')).toEqual({ live: 'polite', text: '' });

  await expect(page.locator('.hud .conn')).toHaveText('LINK', { timeout: 30_000 });
  const field = page.getByPlaceholder('Message the agent…');
  await field.fill('attach android');
  await field.press('Enter');
  const card = page.locator('.dock .approval');
  await expect(card).toHaveCount(1);
  const expected = `${await card.locator('.summary').textContent()} — ${await card.locator('.dev').textContent()}`;
  expect(expected).toMatch(/android/);
  await expect.poll(async () => (await liveRegion(cdp, '[data-announce="clearance"]'))?.text).toBe(expected);
  // The first link of the session says nothing; a lost one does.
  expect((await liveRegion(cdp, '[data-announce="link"]'))?.text).toBe('');
  await daemon.stop();
  await expect
    .poll(async () => (await liveRegion(cdp, '[data-announce="link"]'))?.text)
    .toBe('Daemon link lost — retrying');
});

test('the main job by keyboard alone: chat, clearance, layout, a row, settings, a project and sign-out', async ({
  page,
  context,
  daemon,
}) => {
  test.slow();
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  // Any pointer press anywhere would count here.
  await page.addInitScript(() => {
    (window as unknown as { pointerPresses: number }).pointerPresses = 0;
    document.addEventListener('pointerdown', () => (window as unknown as { pointerPresses: number }).pointerPresses++, {
      capture: true,
    });
  });
  await openDeck(page, daemon);
  const cards = page.locator('.dock .approval');
  const composer = page.getByPlaceholder('Message the agent…');

  // A chat that asks for two sessions; each waits for clearance, given with A from outside the field.
  await tabTo(page, composer);
  await page.keyboard.type('open example.com; attach android');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  for (let i = 0; i < 2; i++) {
    await expect(cards).toHaveCount(1);
    await page.keyboard.press('a');
  }
  await expect(page.locator('.surface article.panel')).toHaveCount(2, { timeout: 15_000 });

  // The layout switch.
  await tabTo(page, page.locator('.layouts button', { hasText: /split/i }));
  await page.keyboard.press('Enter');
  await expect(page.locator('.surface .split article.panel')).toHaveCount(2);

  // A row that opens with Enter.
  await tabTo(page, composer);
  await page.keyboard.type('screenshot on web');
  await page.keyboard.press('Enter');
  const row = page.locator('.rows .row[data-kind="image"]').first();
  await tabTo(page, row.locator('.head'));
  await page.keyboard.press('Enter');
  await expect(row.locator('.head')).toHaveAttribute('aria-expanded', 'true');
  await expect(row.locator('img.shot')).toBeVisible();

  // A request hidden under the settings dialog is not decided by A; after Escape it is.
  await tabTo(page, composer);
  await page.keyboard.type('tap Sign in on android');
  await page.keyboard.press('Enter');
  await expect(cards).toHaveCount(1);
  const avatar = page.getByRole('button', { name: 'Account' });
  await tabTo(page, avatar);
  await page.keyboard.press('Enter');
  // The menu takes the focus on its first item.
  const settingsItem = page.locator('.acct-menu').getByRole('button', { name: 'Settings' });
  await expect.poll(() => focused(settingsItem)).toBe(true);
  await page.keyboard.press('a');
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await expect(dialog).toBeVisible();
  await expect.poll(() => dialog.evaluate((element) => element.contains(document.activeElement))).toBe(true);
  await page.keyboard.press('a');
  await page.keyboard.press('d');
  await expect(cards).toHaveCount(1);
  // Tab and Shift+Tab stay inside the dialog however far they go.
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press(key);
      expect(await dialog.evaluate((element) => element.contains(document.activeElement))).toBe(true);
    }
  }
  await tabTo(page, dialog.getByRole('button', { name: 'Copy diagnostics' }));
  await page.keyboard.press('Enter');
  await expect(dialog.getByRole('button', { name: 'Copied ✓' })).toBeVisible();
  expect(await page.evaluate(() => navigator.clipboard.readText())).toMatch(/^account: operator@vellumcord\.test$/m);
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect.poll(() => focused(avatar)).toBe(true);
  await page.keyboard.press('a');
  await expect(cards).toHaveCount(0);

  // A new project on the same daemon, made and switched to from the switcher's form.
  const trigger = page.locator('.switcher .trigger');
  await tabTo(page, trigger);
  await page.keyboard.press('Enter');
  await expect(page.locator('.switcher .menu')).toBeVisible();
  await tabTo(page, page.getByRole('button', { name: '+ New project' }));
  await page.keyboard.press('Enter');
  await tabTo(page, page.getByPlaceholder('Project name'));
  await page.keyboard.type('Shop API');
  await tabTo(page, page.getByPlaceholder('ws://127.0.0.1:port'));
  await page.keyboard.press('ControlOrMeta+a');
  await page.keyboard.type(daemon.bridgeUrl);
  await tabTo(page, page.getByRole('button', { name: 'Add', exact: true }));
  await page.keyboard.press('Enter');
  await expect(page.locator('.switcher .menu')).toHaveCount(0);
  await expect(trigger).toContainText('Shop API');
  await expect.poll(() => focused(trigger)).toBe(true);
  await expect(page.locator('.hud .conn')).toHaveText('LINK', { timeout: 15_000 });

  // Escape closes the account menu; then sign out from it.
  await tabTo(page, avatar);
  await page.keyboard.press('Enter');
  await expect(page.locator('.acct-menu')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.locator('.acct-menu')).toHaveCount(0);
  await expect.poll(() => focused(avatar)).toBe(true);
  await page.keyboard.press('Enter');
  await tabTo(page, page.locator('.acct-menu').getByRole('button', { name: 'Sign out' }));
  await page.keyboard.press('Enter');
  await expect(page.getByRole('button', { name: 'Sign in with Keyvane →' })).toBeVisible();

  expect(await page.evaluate(() => (window as unknown as { pointerPresses: number }).pointerPresses)).toBe(0);
});

test('with reduced motion nothing pulses, and a driven window keeps its green border without the ring', async ({
  page,
  daemon,
}) => {
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await openDeck(page, daemon);
  await expect(page.locator('.hud .conn.on .dot')).toHaveCSS('animation-name', 'none');
  const field = page.getByPlaceholder('Message the agent…');
  await field.fill('attach android');
  await field.press('Enter');
  await field.blur();
  await expect(page.locator('.dock .approval')).toHaveCount(1);
  await expect(page.locator('.dock .approval .bar')).toHaveCSS('animation-name', 'none');
  await page.keyboard.press('a');
  await expect(page.locator('.surface article.panel')).toHaveCount(1);
  await expect(page.locator('.tab .livedot')).toHaveCSS('animation-name', 'none');

  await field.fill('tap Sign in on android');
  await field.press('Enter');
  await field.blur();
  await expect(page.locator('.dock .approval')).toHaveCount(1);
  await page.keyboard.press('a');
  const hot = page.locator('.surface article.panel.hot');
  await expect(hot).toHaveCSS('border-top-color', 'rgb(101, 206, 101)');
  await expect(hot).toHaveCSS('animation-name', 'none');
  await expect(hot).toHaveCSS('box-shadow', 'none');
});

/** How the focused control shows its focus: the ring, or for a text field its border. */
function focusLook(page: Page) {
  return page.evaluate(() => {
    const element = document.activeElement as HTMLElement;
    // The remote-control switch: the check box is out of sight and its track shows the focus.
    const shown = element.matches('.switch input') ? (element.nextElementSibling as HTMLElement) : element;
    const style = getComputedStyle(shown);
    const field = element.matches('textarea, input:not([type="checkbox"])');
    return {
      control: `${element.tagName.toLowerCase()}.${element.className.split(' ')[0]} ${element.textContent?.trim().slice(0, 24) ?? ''}`,
      look: field
        ? `border ${style.borderTopColor}`
        : `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`,
      field,
    };
  });
}

test('every control Tab reaches shows the green ring, text fields their green border; scrims are never reached', async ({
  page,
  daemon,
}) => {
  test.slow();
  await openDeck(page, daemon);
  const field = page.getByPlaceholder('Message the agent…');
  await field.fill('open example.com; attach android');
  await field.press('Enter');
  await field.blur();
  for (let i = 0; i < 2; i++) {
    await expect(page.locator('.dock .approval')).toHaveCount(1);
    await page.keyboard.press('a');
  }
  await expect(page.locator('.thinking')).toHaveCount(0);
  await field.fill('screenshot on web; tree');
  await field.press('Enter');
  const treeRow = page.locator('.rows .row[data-kind="tree"]').first();
  await tabTo(page, treeRow.locator('.head'));
  await page.keyboard.press('Enter');
  await field.fill('tap Sign in on android');
  await field.press('Enter');
  await expect(page.locator('.dock .approval')).toHaveCount(1);

  const seen = new Map<string, string>();
  async function walk(within: string, presses: number): Promise<void> {
    for (let i = 0; i < presses; i++) {
      await page.keyboard.press('Tab');
      const { control, look, field: isField } = await focusLook(page);
      if (control.startsWith('body')) continue;
      expect(control, 'a scrim took the focus').not.toMatch(/\.scrim/);
      seen.set(`${within}: ${control}`, look);
      expect(look, `${within}: ${control}`).toBe(
        isField ? 'border rgb(101, 206, 101)' : 'solid 2px rgb(101, 206, 101)',
      );
    }
  }
  await walk('deck', 45);

  await tabTo(page, page.locator('.switcher .trigger'));
  await page.keyboard.press('Enter');
  // The focus is on the first project; then the scope's field and button, and the form's.
  await page.keyboard.press('Shift+Tab');
  await walk('project switcher', 4);
  await tabTo(page, page.getByRole('button', { name: '+ New project' }));
  await page.keyboard.press('Enter');
  await walk('project switcher', 4);
  await page.keyboard.press('Escape');

  await tabTo(page, page.getByRole('button', { name: 'Account' }));
  await page.keyboard.press('Enter');
  await walk('account menu', 1);
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('dialog', { name: 'Settings' })).toBeVisible();
  await walk('settings', 9);

  // The walk met the kinds of control the operator works with.
  const met = [...seen.keys()].join('\n');
  for (const control of [
    /deck: button\.trigger/,
    /deck: button\.avatar/,
    /deck: button\.tab/,
    /deck: button\.approve/,
    /deck: button\.deny/,
    /deck: button\.head/,
    /deck: pre/,
    /deck: textarea/,
    /project switcher: button\.item/,
    /project switcher: input/,
    /project switcher: button\.go Link/,
    /project switcher: button\.go Add/,
    /account menu: button\.acct-item Sign out/,
    /settings: input/,
    /settings: button\.btn Copy diagnostics/,
  ]) {
    expect(met).toMatch(control);
  }
});
