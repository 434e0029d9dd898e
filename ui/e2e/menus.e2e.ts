import type { Page } from '@playwright/test';
import { test, expect, openDeck, openSettings } from './support/deck';
import { stubShell } from './support/shell';

// The header's menus and the settings dialog over the deck, driven with the pointer at points on
// the screen, as an operator's clicks land.

/** Asks the agent for an action that needs clearance and waits for its card. */
async function pendingApproval(page: Page) {
  const field = page.locator('.composer textarea');
  await field.fill('open example.com');
  await field.press('Enter');
  await field.blur();
  const approve = page.locator('.dock .approval').getByRole('button', { name: /Approve/ });
  await expect(approve).toBeVisible();
  return approve;
}

/** The middle of an element on the screen, read before anything covers it. */
async function middleOf(page: Page, selector: ReturnType<Page['locator']>) {
  const box = (await selector.boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

const menus = [
  {
    name: 'the account menu',
    open: (page: Page) => page.getByRole('button', { name: 'Account' }).click(),
    menu: (page: Page) => page.locator('.acct-menu'),
  },
  {
    name: 'the project menu',
    open: (page: Page) => page.locator('.switcher .trigger').click(),
    menu: (page: Page) => page.locator('.switcher .menu'),
  },
];

for (const { name, open, menu } of menus) {
  test(`with ${name} open, a click on the deck's Approve only closes the menu`, async ({ page, daemon }) => {
    await openDeck(page, daemon);
    const approve = await pendingApproval(page);
    const at = await middleOf(page, approve);
    await open(page);
    await expect(menu(page)).toBeVisible();

    await page.mouse.click(at.x, at.y);

    await expect(menu(page)).toHaveCount(0);
    // The request is still waiting: the click never reached the card.
    await page.waitForTimeout(500);
    await expect(page.locator('.dock .approval')).toHaveCount(1);
    await expect(page.locator('.readout .cell').filter({ hasText: 'Driven' }).locator('.value')).toHaveText('0');
    // With the menu closed, the same click approves.
    await page.mouse.click(at.x, at.y);
    await expect(page.locator('.dock .approval')).toHaveCount(0);
  });
}

test('the settings dialog and its scrim lie over the update strip: a click on the strip only closes the dialog', async ({
  page,
  daemon,
}) => {
  await stubShell(page, '0.2.0');
  await openDeck(page, daemon);
  const strip = page.locator('.update');
  await expect(strip).toContainText('Update available — v0.2.0');
  const later = await middleOf(page, strip.getByRole('button', { name: 'Later' }));
  await openSettings(page);

  await page.mouse.click(later.x, later.y);

  await expect(page.getByRole('dialog', { name: 'Settings' })).toHaveCount(0);
  await expect(strip).toContainText('Update available — v0.2.0');
});

test('a stored project list that repeats an id and a path opens in the switcher, the header standing', async ({
  page,
  daemon,
}) => {
  const project = { id: 'twin', name: 'Twin', bridgeUrl: daemon.bridgeUrl, color: '#45c4f0', paths: ['/w/a', '/w/a'] };
  const record = JSON.stringify({ list: [project, { ...project, name: 'Twin again' }], activeId: 'twin' });
  await page.addInitScript((text) => localStorage.setItem('vellumcord.projects.v1', text), record);
  await openDeck(page, daemon);

  await page.locator('.switcher .trigger').click();

  const menu = page.locator('.switcher .menu');
  await expect(menu.locator('.item .nm')).toHaveText(['Twin', 'Twin again']);
  await expect(menu.locator('.item.active .nm')).toHaveText('Twin');
  await expect(menu.locator('.paths .ppath')).toHaveText(['/w/a', '/w/a']);
  await expect(page.getByRole('button', { name: 'Account' })).toBeVisible();
  expect(await page.evaluate(() => localStorage.getItem('vellumcord.projects.v1'))).toBe(record);
});
