import type { CDPSession, Page } from '@playwright/test';
import { test, expect, openDeck, openSettings } from './support/deck';

// The A and D keys can be switched off in the settings dialog: off, they decide nothing and the
// clearance card shows no key hints; the choice outlives a reload. The switch is reached and
// flipped with the keyboard and read as a screen reader reads it, from Chromium's accessibility
// tree.

const LABEL = 'Single-key shortcuts (A approves, D denies)';

/** Role, name and checked state of the element at `selector` in the accessibility tree. */
async function announced(
  cdp: CDPSession,
  selector: string,
): Promise<{ role: unknown; name: unknown; checked: unknown }> {
  const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
  const ax = nodes[0];
  const checked = ax?.properties?.find((property) => property.name === 'checked')?.value.value;
  return { role: ax?.role?.value, name: ax?.name?.value, checked };
}

/** The decisions the page sent the daemon from now on. */
function decisionsSent(page: Page): unknown[] {
  const decisions: unknown[] = [];
  page.on('websocket', (ws) =>
    ws.on('framesent', ({ payload }) => {
      if (typeof payload !== 'string') return;
      const message = JSON.parse(payload) as { type?: unknown; decision?: unknown };
      if (message.type === 'decide') decisions.push(message.decision);
    }),
  );
  return decisions;
}

async function ask(page: Page, text: string): Promise<void> {
  const field = page.getByPlaceholder('Message the agent…');
  await field.fill(text);
  await field.press('Enter');
  await field.blur();
}

/** Lets the page handle what was pressed and draw the result before the test looks. */
const settled = (page: Page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done(null))));

test('switched off by keyboard, A and D decide nothing and the hints go, also after a reload; on again, A approves', async ({
  page,
  daemon,
}) => {
  test.slow();
  const decisions = decisionsSent(page);
  await openDeck(page, daemon);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Accessibility.enable');
  const card = page.locator('.dock .approval.primary');

  await ask(page, 'attach android');
  await expect(card.locator('kbd')).toHaveText(['A', 'D']);

  // Off: Tab to the switch and press Space.
  await openSettings(page);
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  const keys = dialog.locator('button[role="switch"]');
  const SWITCH = '[role="dialog"] button[role="switch"]';
  expect(await announced(cdp, SWITCH)).toEqual({ role: 'switch', name: LABEL, checked: 'true' });
  for (let i = 0; i < 20 && !(await keys.evaluate((element) => element === document.activeElement)); i++) {
    await page.keyboard.press('Tab');
  }
  await expect(keys).toBeFocused();
  await page.keyboard.press('Space');
  await expect.poll(() => announced(cdp, SWITCH)).toEqual({ role: 'switch', name: LABEL, checked: 'false' });
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);

  await expect(card).toBeVisible();
  await expect(card.locator('kbd')).toHaveCount(0);
  for (const key of ['a', 'A', 'd', 'D']) await page.keyboard.press(key);
  await settled(page);
  await expect(card).toHaveCount(1);
  expect(decisions).toEqual([]);

  // The choice outlives a reload.
  await page.reload();
  await expect(page.locator('.hud .conn')).toHaveText('LINK', { timeout: 30_000 });
  await ask(page, 'attach ios');
  await expect(card).toBeVisible();
  await expect(card.locator('kbd')).toHaveCount(0);
  await page.keyboard.press('a');
  await settled(page);
  await expect(card).toBeVisible();
  expect(decisions).toEqual([]);

  // On again with a click: the hints are back and A approves the oldest request.
  await openSettings(page);
  expect(await announced(cdp, SWITCH)).toEqual({ role: 'switch', name: LABEL, checked: 'false' });
  await keys.click();
  await expect.poll(() => announced(cdp, SWITCH)).toEqual({ role: 'switch', name: LABEL, checked: 'true' });
  await dialog.getByRole('button', { name: 'Close', exact: true }).click();
  await expect(card.locator('kbd')).toHaveText(['A', 'D']);
  const oldest = await page.locator('.dock .approval').count();
  await page.keyboard.press('a');
  await expect(page.locator('.dock .approval')).toHaveCount(oldest - 1);
  expect(decisions).toEqual([expect.objectContaining({ approve: true })]);
});
