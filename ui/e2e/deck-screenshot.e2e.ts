import { mkdirSync } from 'node:fs';
import { test, expect, openDeck } from './support/deck';
import { repoRoot } from './support/env';

// `make screenshot-deck` runs this alone: the deck with two live sessions, a pending clearance
// and an open telemetry row, saved to artifacts/deck.png for a look by eye.

test('the deck with two live sessions, a pending clearance and an open row', async ({ page, daemon }) => {
  await openDeck(page, daemon);
  const field = page.locator('.composer textarea');

  await field.fill('open example.com; attach ios');
  await field.press('Enter');
  await field.blur();
  for (let i = 0; i < 2; i++) {
    await expect(page.locator('.dock .approval')).toHaveCount(1);
    await page.keyboard.press('a');
  }
  await expect(page.locator('.surface article.panel .screen img')).toHaveCount(2, { timeout: 15_000 });

  await field.fill('screenshot on web');
  await field.press('Enter');
  const imageRow = page.locator('.rows .row[data-kind="image"]').first();
  await imageRow.locator('.head').click();
  await expect(imageRow.locator('img.shot')).toBeVisible();

  await field.fill('tap Continue on ios');
  await field.press('Enter');
  await field.blur();
  await expect(page.locator('.dock .approval.primary')).toBeVisible();
  await expect(page.locator('.thinking')).toBeVisible();

  mkdirSync(`${repoRoot}artifacts`, { recursive: true });
  const path = `${repoRoot}artifacts/deck.png`;
  await page.waitForTimeout(400); // let the entrance animations settle
  await page.screenshot({ path });
  console.log(`deck screenshot: ${path}`);
});
