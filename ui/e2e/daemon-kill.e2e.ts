import type { Page } from '@playwright/test';
import { readdirSync } from 'node:fs';
import { test, expect, readout } from './support/deck';
import { seedSession } from './support/session';

// The daemon killed (SIGKILL) and started again at random moments while the real page talks to
// it: the page finds every new daemon, the state after each "hello" is sound (a new session, no
// turn left busy, every listed id once), and a daemon's open descriptors do not grow with the
// connections it has served. `make test` runs a few cycles; the soak runs VELLUMCORD_KILL_CYCLES.

const CYCLES = Number(process.env.VELLUMCORD_KILL_CYCLES ?? 3);

const sessionCell = (page: Page) => readout(page, 'Session');

const openDescriptors = (pid: number) => readdirSync(`/proc/${pid}/fd`).length;

test('the page finds a daemon killed and restarted at random moments, and its state stays sound', async ({
  page,
  daemon,
}) => {
  test.setTimeout(120_000 + CYCLES * 60_000);
  await seedSession(page);
  await page.goto(`/?bridge=${encodeURIComponent(daemon.bridgeUrl)}`);
  const link = page.locator('.hud .conn');
  const composer = page.locator('.composer textarea');
  await expect(link).toHaveText('LINK', { timeout: 30_000 });

  let previousSession = (await sessionCell(page).textContent()) ?? '';
  const descriptors: number[] = [];
  let survived = 0;
  for (let cycle = 0; cycle < CYCLES; cycle++) {
    // Half the time the daemon dies in the middle of a streamed turn.
    if (Math.random() < 0.5) {
      await composer.fill('help');
      await composer.press('Enter');
    }
    await page.waitForTimeout(Math.floor(Math.random() * 1500));
    await daemon.stop();
    await expect(link).not.toHaveText('LINK', { timeout: 30_000 });
    await daemon.start();
    await expect(link).toHaveText('LINK', { timeout: 30_000 });

    // The new daemon's hello: another session, and no turn of the old one left busy.
    await expect(sessionCell(page)).not.toHaveText(previousSession, { timeout: 30_000 });
    previousSession = (await sessionCell(page).textContent()) ?? '';
    await expect(page.locator('.thinking')).toHaveCount(0, { timeout: 30_000 });
    await expect(composer).toBeEnabled();
    // Nothing the page was shown failed to render (a repeated id would).
    await expect(page.locator('.region-error')).toHaveCount(0);

    // The page's reconnection left the new daemon with the descriptors of one client.
    descriptors.push(openDescriptors(daemon.pid!));
    survived++;
  }
  const figure = `kill cycles survived: ${survived}/${CYCLES}; daemon descriptors with one client: min ${Math.min(...descriptors)}, max ${Math.max(...descriptors)}`;
  console.log(figure);
  expect(survived).toBe(CYCLES);
  expect(Math.max(...descriptors) - Math.min(...descriptors)).toBeLessThanOrEqual(2);
});

test('a daemon serving many reconnections keeps the same number of open descriptors', async ({ page, daemon }) => {
  test.setTimeout(120_000 + CYCLES * 30_000);
  await seedSession(page);
  await page.goto(`/?bridge=${encodeURIComponent(daemon.bridgeUrl)}`);
  const link = page.locator('.hud .conn');
  await expect(link).toHaveText('LINK', { timeout: 30_000 });
  const before = openDescriptors(daemon.pid!);
  // Each reload drops the page's socket and opens a new one to the same daemon.
  for (let i = 0; i < CYCLES * 3; i++) {
    await page.reload();
    await expect(link).toHaveText('LINK', { timeout: 30_000 });
  }
  await expect.poll(() => daemon.log.match(/disconnected/g)?.length ?? 0, { timeout: 30_000 }).toBe(CYCLES * 3);
  const after = openDescriptors(daemon.pid!);
  console.log(`daemon descriptors: ${before} before, ${after} after ${CYCLES * 3} reconnections`);
  expect(after).toBeLessThanOrEqual(before);
});
