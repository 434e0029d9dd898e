import type { Page } from '@playwright/test';
import { test, expect, openDeck, openSettings } from './support/deck';
import { audit } from './support/audit';
import { seedSession } from './support/session';
import { stubShell } from './support/shell';

// The accessibility audit: every view an operator meets, each audited by axe-core in the state a
// person sees it in. Any critical, serious or moderate finding fails.

async function tell(page: Page, text: string): Promise<void> {
  const field = page.locator('.composer textarea');
  await field.fill(text);
  await field.press('Enter');
  await field.blur();
}

// axe takes several seconds a view on a loaded machine: every test has room for that.
test('the sign-in screen: restoring, signed out with an error, waiting for the browser', async ({ page }) => {
  test.slow();
  await seedSession(page);
  // Hold the account answer so the restoring face stays, then refuse it.
  let answer: () => Promise<void> = async () => {};
  await page.route('**/api/account/me', (route) => {
    answer = () => route.fulfill({ status: 500, json: { message: 'Account service is down' } });
  });
  await page.goto('/');
  await expect(page.getByText('Restoring your session…')).toBeVisible();
  await audit(page, 'sign-in, restoring');

  await answer();
  await expect(page.locator('.gate .err')).toHaveText('Account service is down');
  await audit(page, 'sign-in, signed out with an error');

  const tab = page.context().waitForEvent('page');
  await page.getByRole('button', { name: 'Sign in with Keyvane →' }).click();
  await (await tab).close();
  await expect(page.getByRole('heading', { name: 'Continue in your browser' })).toBeVisible();
  await audit(page, 'sign-in, waiting for the browser');
});

test('the deck with live sessions, a pending request and open rows; its menus and the settings dialog', async ({
  page,
  daemon,
}) => {
  test.setTimeout(300_000);
  await openDeck(page, daemon);
  await tell(page, 'open example.com; attach flutter android');
  for (let i = 0; i < 2; i++) {
    await expect(page.locator('.dock .approval')).toHaveCount(1);
    await page.keyboard.press('a');
  }
  await expect(page.locator('.surface article.panel .screen img')).toHaveCount(2, { timeout: 15_000 });
  await tell(page, 'screenshot on web; tree');
  const imageRow = page.locator('.rows .row[data-kind="image"]').first();
  const treeRow = page.locator('.rows .row[data-kind="tree"]').first();
  await imageRow.locator('.head').click();
  await treeRow.locator('.head').click();
  await expect(imageRow.locator('img.shot')).toBeVisible();
  await tell(page, 'tap Sign in on android');
  await expect(page.locator('.dock .approval.primary')).toBeVisible();
  await audit(page, 'deck');

  await page.locator('.layouts button', { hasText: /split/i }).click();
  await audit(page, 'deck, split layout');

  await page.locator('.switcher .trigger').click();
  await page.getByPlaceholder('/path/to/repo or file').fill('/home/operator/work/shop');
  await page.getByRole('button', { name: 'Link', exact: true }).click();
  await page.getByRole('button', { name: '+ New project' }).click();
  await expect(page.getByPlaceholder('Project name')).toBeVisible();
  await audit(page, 'project switcher menu');
  await page.keyboard.press('Escape');
  await expect(page.locator('.switcher .menu')).toHaveCount(0);

  await page.getByRole('button', { name: 'Account' }).click();
  await expect(page.locator('.acct-menu')).toBeVisible();
  await audit(page, 'account menu');
  await page.locator('.acct-menu').getByRole('button', { name: 'Settings' }).click();
  await expect(page.getByRole('dialog', { name: 'Settings' })).toBeVisible();
  await audit(page, 'settings dialog');
});

test('the update strip in each state, with the updater stubbed in the browser', async ({ page, daemon }) => {
  test.setTimeout(300_000);
  await stubShell(page, '0.2.0');
  await openDeck(page, daemon);
  const strip = page.locator('.update');
  await expect(strip).toContainText('Update available — v0.2.0');
  await audit(page, 'update strip, available');
  // The strip is the page's first stop for Tab, its buttons ringed in green like every control.
  await page.keyboard.press('Tab');
  const later = strip.getByRole('button', { name: 'Later' });
  await expect(later).toBeFocused();
  await expect(later).toHaveCSS('outline', 'rgb(101, 206, 101) solid 2px');
  await page.keyboard.press('Tab');
  await expect(strip.getByRole('button', { name: 'Install & restart' })).toBeFocused();
  await expect(strip.getByRole('button', { name: 'Install & restart' })).toHaveCSS(
    'outline',
    'rgb(101, 206, 101) solid 2px',
  );

  await strip.getByRole('button', { name: 'Install & restart' }).click();
  await page.evaluate(() => window.__updaterStub!.progress(37, 100));
  await expect(strip).toContainText('Downloading update… 37%');
  await audit(page, 'update strip, downloading');

  await page.evaluate(() => window.__updaterStub!.finish());
  await expect(strip).toContainText('Update installed — restarting…');
  await audit(page, 'update strip, ready');

  await page.evaluate(() => (window.__updaterStub!.offer = null));
  await openSettings(page);
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await expect(strip).toContainText("You're on the latest version.");
  await audit(page, 'update strip, up to date');

  await strip.getByRole('button', { name: 'Dismiss' }).click();
  await page.evaluate(() => (window.__updaterStub!.failCheck = 'the manifest could not be read'));
  await openSettings(page);
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await expect(strip).toContainText('Update check failed: the manifest could not be read');
  await audit(page, 'update strip, failed');
});
