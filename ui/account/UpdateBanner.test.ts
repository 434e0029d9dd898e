import { afterEach, describe, expect, test } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import UpdateBanner from './UpdateBanner.svelte';
import { UpdateController } from './updates.svelte';
import { fakeShell, scriptedUpdate } from './updatesTesting';
import { inAccount } from './testing';
import { makeTestClient } from '../bridge/testing';

afterEach(cleanup);

async function bannerWith(answers: Parameters<typeof fakeShell>[0], silent = false, inShell = true) {
  const shell = fakeShell(answers, inShell);
  const controller = new UpdateController(shell);
  const view = render(UpdateBanner, inAccount({ client: makeTestClient().client, updates: controller }));
  await controller.check(silent);
  flushSync();
  const strip = () => view.container.querySelector('.update');
  const buttons = () =>
    [...(strip()?.querySelectorAll('.actions button') ?? [])].map(
      (b) => `${b.textContent} (${b.className.split(' ')[0]})`,
    );
  return { shell, controller, view, strip, buttons };
}

describe('UpdateBanner', () => {
  test.each([
    {
      name: 'update found',
      answers: ['handle'],
      text: 'Update available — v0.1.10',
      buttons: ['Later (ghost)', 'Install & restart (primary)'],
      err: false,
    },
    {
      name: 'nothing newer',
      answers: [null],
      text: "You're on the latest version.",
      buttons: ['Dismiss (ghost)'],
      err: false,
    },
    {
      name: 'check failed',
      answers: [new Error('HTTP 404')],
      text: 'Update check failed: HTTP 404',
      buttons: ['Dismiss (ghost)', 'Retry (primary)'],
      err: true,
    },
  ])('$name', async ({ answers, text, buttons, err }) => {
    const update = scriptedUpdate();
    const banner = await bannerWith(
      answers.map((a) => (a === 'handle' ? update.handle : a)) as Parameters<typeof fakeShell>[0],
    );
    expect(banner.strip()?.textContent?.replace(/\s+/g, ' ').trim().startsWith(text)).toBe(true);
    expect(banner.buttons()).toEqual(buttons);
    expect(banner.strip()?.classList.contains('err')).toBe(err);
    if (answers[0] === 'handle') expect(banner.strip()?.querySelector('b')?.textContent).toBe('v0.1.10');
  });

  test.each([
    { name: 'silent check that finds nothing', answers: [null], silent: true, inShell: true },
    { name: 'silent check that fails', answers: [new Error('offline')], silent: true, inShell: true },
    { name: 'outside the shell', answers: [scriptedUpdate().handle], silent: false, inShell: false },
  ])('$name shows nothing', async ({ answers, silent, inShell }) => {
    const banner = await bannerWith(answers, silent, inShell);
    expect(banner.strip()).toBeNull();
  });

  test('2 500 000 announced and 1 000 000 received: 40 % and a 40 % bar', async () => {
    const update = scriptedUpdate();
    const banner = await bannerWith([update.handle]);
    await fireEvent.click(banner.view.getByText('Install & restart'));
    update.emit({ event: 'Started', data: { contentLength: 2_500_000 } });
    update.emit({ event: 'Progress', data: { chunkLength: 1_000_000 } });
    flushSync();
    expect(banner.strip()?.textContent?.trim()).toBe('Downloading update… 40%');
    expect((banner.strip()?.querySelector('.bar .fill') as HTMLElement).style.width).toBe('40%');
    expect(banner.buttons()).toEqual([]);
  });

  test('no size announced: 0 % until "Finished", then 100 %; installed: restarting', async () => {
    const update = scriptedUpdate();
    const banner = await bannerWith([update.handle]);
    await fireEvent.click(banner.view.getByText('Install & restart'));
    update.emit({ event: 'Started', data: {} });
    update.emit({ event: 'Progress', data: { chunkLength: 700_000 } });
    flushSync();
    expect(banner.strip()?.textContent).toContain('Downloading update… 0%');
    update.emit({ event: 'Finished' });
    flushSync();
    expect(banner.strip()?.textContent).toContain('Downloading update… 100%');
    expect((banner.strip()?.querySelector('.bar .fill') as HTMLElement).style.width).toBe('100%');
    update.finish();
    await Promise.resolve();
    await Promise.resolve();
    flushSync();
    expect(banner.strip()?.textContent?.trim()).toBe('Update installed — restarting…');
    expect(banner.shell.relaunch).toHaveBeenCalledOnce();
  });

  test.each([
    { progress: 0.004, shown: '0%' },
    { progress: 0.005, shown: '1%' },
    { progress: 0.125, shown: '13%' },
    { progress: 0.999, shown: '100%' },
  ])('progress $progress shows $shown', async ({ progress, shown }) => {
    const update = scriptedUpdate();
    const banner = await bannerWith([update.handle]);
    await fireEvent.click(banner.view.getByText('Install & restart'));
    update.emit({ event: 'Started', data: { contentLength: 1000 } });
    update.emit({ event: 'Progress', data: { chunkLength: progress * 1000 } });
    flushSync();
    expect(banner.strip()?.textContent?.trim()).toBe(`Downloading update… ${shown}`);
  });

  test('"Later" hides the strip, "Retry" checks again loudly', async () => {
    const update = scriptedUpdate();
    const banner = await bannerWith([new Error('offline'), update.handle]);
    await fireEvent.click(banner.view.getByText('Retry'));
    await Promise.resolve();
    flushSync();
    expect(banner.shell.check).toHaveBeenCalledTimes(2);
    expect(banner.strip()?.textContent).toContain('Update available — v0.1.10');
    await fireEvent.click(banner.view.getByText('Later'));
    expect(banner.strip()).toBeNull();
  });
});
