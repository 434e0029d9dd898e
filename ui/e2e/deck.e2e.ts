import type { Page } from '@playwright/test';
import { test, expect, openDeck } from './support/deck';

// The deck as an operator uses it, against the reference daemon on a port of its own.

async function tell(page: Page, text: string): Promise<void> {
  const field = page.locator('.composer textarea');
  await field.fill(text);
  await field.press('Enter');
  // The keys decide only while the focus is outside text fields.
  await field.blur();
}

const windows = (page: Page) => page.locator('.surface article.panel');
const cards = (page: Page) => page.locator('.dock .approval');
const rows = (page: Page) => page.locator('.rows .row');

async function pictureOf(page: Page, index: number): Promise<string> {
  return (await windows(page).nth(index).locator('.screen img').getAttribute('src')) ?? '';
}

test('two sessions go live, clearance by key and button, layouts, rows that open, streamed replies', async ({
  page,
  daemon,
}) => {
  // A long walk through the deck: give a loaded machine room.
  test.slow();
  await openDeck(page, daemon);
  await expect(page.locator('.notabs')).toHaveText('No live sessions');

  // Booting and attaching change the deck, so under co-pilot each waits for clearance.
  await tell(page, 'open example.com; attach flutter android');
  await expect(cards(page)).toHaveCount(1);
  await expect(cards(page).first()).toHaveClass(/primary/);
  await expect(cards(page).first().locator('kbd')).toHaveText(['A', 'D']);
  await page.keyboard.press('a');

  await expect(cards(page)).toHaveCount(1);
  await expect(cards(page).first().locator('.dev')).toHaveText(/android/);
  await cards(page)
    .first()
    .getByRole('button', { name: /approve/i })
    .click();
  await expect(page.locator('.dock')).toHaveCount(0);

  // Two live windows whose pictures change between polls.
  await expect(windows(page)).toHaveCount(2);
  await expect(windows(page).nth(0)).toHaveAttribute('data-platform', 'web');
  await expect(windows(page).nth(1)).toHaveAttribute('data-platform', 'android');
  await expect(windows(page).nth(1).locator('.flutter')).toBeVisible();
  await expect(windows(page).locator('.screen img')).toHaveCount(2, { timeout: 10_000 });
  const first = await pictureOf(page, 0);
  await expect.poll(() => pictureOf(page, 0), { timeout: 10_000 }).not.toBe(first);
  // Each picture is shown from an object address of its bytes, and the browser decodes it.
  await expect
    .poll(() =>
      windows(page)
        .nth(0)
        .locator('.screen img')
        .evaluate((img: HTMLImageElement) => img.src.startsWith('blob:') && img.complete && img.naturalWidth > 0),
    )
    .toBe(true);
  await expect(page.locator('.tab .livedot')).toHaveCount(2);

  // Both gated actions were logged and counted; the reply streamed with its tool chips.
  await expect(rows(page).locator('.gated')).toHaveCount(2);
  const reply = page.locator('.msg.assistant').last();
  await expect(reply.locator('.toolchip')).toHaveText(['boot_web', 'attach_android']);
  await expect(page.locator('.thinking')).toHaveCount(0);

  // Focus on a tab, then split and grid.
  await page.locator('.tab').nth(1).click();
  await expect(page.locator('.surface .focus article.panel')).toHaveCount(1);
  await expect(page.locator('.surface .focus article.panel')).toHaveAttribute('data-platform', 'android');
  await expect(page.locator('.tab.active')).toHaveCount(1);
  await page.locator('.layouts button', { hasText: /split/i }).click();
  await expect(page.locator('.surface .split article.panel')).toHaveCount(2);
  await expect(page.locator('.tab.active')).toHaveCount(0);
  await page.locator('.layouts button', { hasText: /grid/i }).click();
  await expect(page.locator('.surface .grid article.panel')).toHaveCount(2);

  // A third mutating action, denied with D: logged as failed and gated.
  await tell(page, 'tap Sign in on android');
  await expect(cards(page)).toHaveCount(1);
  await page.keyboard.press('d');
  await expect(page.locator('.dock')).toHaveCount(0);
  const denied = rows(page).first();
  await expect(denied).toHaveAttribute('data-kind', 'error');
  await expect(denied.locator('.gated')).toBeVisible();
  await denied.locator('.head').click();
  await expect(denied.locator('.err')).toHaveText(/^⚠ denied: .* — denied in cockpit$/);
  await expect(page.locator('.thinking')).toHaveCount(0);

  // Observing actions run at once; their rows open to what they returned.
  await tell(page, 'screenshot on web; tree');
  const imageRow = rows(page).locator('xpath=self::*[@data-kind="image"]').first();
  const treeRow = rows(page).locator('xpath=self::*[@data-kind="tree"]').first();
  await expect(treeRow).toBeVisible();
  await imageRow.locator('.head').click();
  await expect(imageRow.locator('.head')).toHaveAttribute('aria-expanded', 'true');
  await expect(imageRow.locator('img.shot')).toHaveAttribute('src', /^data:image\/jpeg;base64,/);
  await treeRow.locator('.head').click();
  await expect(treeRow.locator('.meta')).toHaveText(/ tree · \d+ nodes$/);
  await expect(treeRow.locator('pre')).not.toBeEmpty();

  // A failing action, cleared, ends the turn with an error and an error row.
  await tell(page, 'fail');
  await expect(cards(page)).toHaveCount(1);
  await page.keyboard.press('A');
  await expect(page.locator('.dock')).toHaveCount(0);
  const errorRow = rows(page).first();
  await expect(errorRow).toHaveAttribute('data-kind', 'error');
  await errorRow.locator('.head').click();
  await expect(errorRow.locator('.err')).toHaveText(/^⚠ element_not_found: /);
  await expect(page.locator('.msg.assistant').last().locator('.text')).toContainText('⚠ ');
});

test('a lost daemon leaves the deck as it was while the client retries, and a restarted one is picked up', async ({
  page,
  daemon,
}) => {
  await openDeck(page, daemon);
  await page.evaluate(() => localStorage.clear());
  await tell(page, 'attach ios');
  await expect(cards(page)).toHaveCount(1);
  await page.keyboard.press('a');
  await expect(windows(page)).toHaveCount(1);
  await expect(windows(page).locator('.screen img')).toHaveCount(1, { timeout: 10_000 });
  const rowsBefore = await rows(page).count();
  expect(rowsBefore).toBeGreaterThan(0);

  await daemon.stop();
  await expect(page.getByPlaceholder('Connect a daemon first…')).toBeDisabled();
  // The deck keeps its sessions, pictures and telemetry while the link is down.
  await page.waitForTimeout(3_500);
  await expect(windows(page)).toHaveCount(1);
  await expect(windows(page).locator('.screen img')).toHaveCount(1);
  await expect(rows(page)).toHaveCount(rowsBefore);

  await daemon.start();
  await expect(page.getByPlaceholder('Message the agent…')).toBeEnabled({ timeout: 10_000 });
  // The new daemon has no sessions of its own; the deck follows its list and works again.
  await expect(page.locator('.notabs')).toHaveText('No live sessions');
  await tell(page, 'attach android');
  await expect(cards(page)).toHaveCount(1);
  await page.keyboard.press('a');
  await expect(windows(page)).toHaveCount(1);
  await expect(windows(page)).toHaveAttribute('data-platform', 'android');
});
