import { test, expect, type Page } from '@playwright/test';

// The page's backdrop is drawn into a canvas; it must look like the fixed CSS layers it stands
// for, written out here, at the window's size and again after the window changes size.

const REFERENCE = `
.page-backdrop { display: none !important; }
body::before, body::after {
  content: ''; position: fixed; inset: 0; z-index: 0; pointer-events: none; visibility: visible !important;
}
body::before {
  background-image:
    linear-gradient(rgba(101, 206, 101, 0.06) 1px, transparent 1px),
    linear-gradient(90deg, rgba(101, 206, 101, 0.06) 1px, transparent 1px);
  background-size: 44px 44px;
  -webkit-mask-image: radial-gradient(ellipse 120% 90% at 50% 0%, #000 35%, transparent 80%);
  mask-image: radial-gradient(ellipse 120% 90% at 50% 0%, #000 35%, transparent 80%);
  opacity: 0.6;
}
body::after {
  background:
    radial-gradient(100% 100% at 50% 120%, rgba(0, 0, 0, 0.5), transparent 60%),
    radial-gradient(1100px 520px at 50% -10%, rgba(101, 206, 101, 0.07), transparent 60%);
}`;

/** Largest difference of any channel of any pixel between two screenshots, and the grid's brightest green. */
async function compare(page: Page, drawn: Buffer, reference: Buffer): Promise<{ worst: number; brightest: number }> {
  return page.evaluate(
    async ([a, b]) => {
      const pixels = async (base64: string) => {
        const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const context = canvas.getContext('2d')!;
        context.drawImage(bitmap, 0, 0);
        return context.getImageData(0, 0, bitmap.width, bitmap.height).data;
      };
      const [one, two] = await Promise.all([pixels(a), pixels(b)]);
      let worst = one.length === two.length ? 0 : 255;
      let brightest = 0;
      for (let i = 0; i < Math.min(one.length, two.length); i++) {
        worst = Math.max(worst, Math.abs(one[i] - two[i]));
        if (i % 4 === 1) brightest = Math.max(brightest, one[i]);
      }
      return { worst, brightest };
    },
    [drawn.toString('base64'), reference.toString('base64')],
  );
}

test('the backdrop canvas looks like the CSS layers it draws, before and after a resize', async ({ page }) => {
  await page.goto('/');
  await expect(page.locator('canvas.page-backdrop')).toBeAttached();
  // Only the backdrop: the sign-in screen over it is the same either way.
  await page.addStyleTag({ content: 'body > :not(.page-backdrop) { visibility: hidden !important; }' });

  for (const size of [
    { width: 1240, height: 820 },
    { width: 900, height: 1180 },
  ]) {
    await page.setViewportSize(size);
    await expect
      .poll(() => page.locator('canvas.page-backdrop').evaluate((c: HTMLCanvasElement) => [c.width, c.height]))
      .toEqual([size.width, size.height]);
    const drawn = await page.screenshot();
    const style = await page.addStyleTag({ content: REFERENCE });
    const reference = await page.screenshot();
    await style.evaluate((element) => (element as HTMLStyleElement).remove());

    const { worst, brightest } = await compare(page, drawn, reference);
    // Rounding of a gradient's step may differ by a level; a misplaced line or fade differs by more.
    expect(worst, `${size.width}×${size.height}`).toBeLessThanOrEqual(2);
    // The grid is there at all (the page's own background is darker than its lines).
    expect(brightest).toBeGreaterThan(25);
  }
});
