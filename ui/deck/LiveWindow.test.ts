import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import LiveWindow from './LiveWindow.svelte';
import SessionDeck from './SessionDeck.svelte';
import type { DeviceInfo } from '../bridge/protocol';
import { connectedClient, device, watchAddresses } from '../bridge/fixtures';
import { inDeck } from './testStores';

function show(shown: DeviceInfo, { fill = false, others = [] as DeviceInfo[] } = {}) {
  const bridge = connectedClient();
  bridge.devices(shown, ...others);
  const view = render(LiveWindow, inDeck({ client: bridge.client }, { device: shown, fill }));
  const panel = view.container.querySelector('article.panel') as HTMLElement;
  return { ...bridge, panel, text: (selector: string) => panel.querySelector(selector)?.textContent ?? null };
}

/**
 * Records the window's hot state through every write to its class, so a ring
 * class that is removed and re-added (a restarted animation) shows up.
 */
function watchHot(panel: HTMLElement) {
  const observer = new MutationObserver(() => {});
  observer.observe(panel, { attributes: true, attributeFilter: ['class'], attributeOldValue: true });
  const states: boolean[] = [panel.classList.contains('hot')];
  return {
    sample() {
      const olds = observer.takeRecords().map((r) => /\bhot\b/.test(r.oldValue ?? ''));
      // Each record holds the value before its write; the last write's result is the current class.
      for (const hot of [...olds.slice(1), panel.classList.contains('hot')]) {
        if (olds.length > 0 && hot !== states[states.length - 1]) states.push(hot);
      }
      return states;
    },
    stop: () => observer.disconnect(),
  };
}

function aspectOf(screen: Element | null): number | null {
  const value = (screen as HTMLElement | null)?.style.getPropertyValue('aspect-ratio') ?? '';
  if (value === '') return null;
  const [w, h = '1'] = value.split('/').map((part) => part.trim());
  return Number(w) / Number(h);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('LiveWindow header and footer', () => {
  test.each([
    { platform: 'android', badge: 'ANDROID' },
    { platform: 'ios', badge: 'IOS' },
    { platform: 'web', badge: 'WEB' },
    { platform: 'desktop-linux', badge: 'DESKTOP-LINUX' },
  ])('platform $platform is marked on the window and shown as $badge', ({ platform, badge }) => {
    const w = show(device('d1', { platform }));
    expect(w.panel.dataset.platform).toBe(platform);
    expect(w.text('.plat')).toBe(badge);
  });

  test('the Flutter badge sits between the name and the live badge, and only for Flutter apps', () => {
    const plain = show(device('d1', { name: 'Shop' }));
    expect(plain.panel.querySelector('.flutter')).toBeNull();
    cleanup();
    const flutter = show(device('d2', { name: 'Shop', flutter: true }));
    const order = [...flutter.panel.querySelector('header')!.children].map((n) => n.className.split(' ')[0]);
    expect(order).toEqual(['plat', 'name', 'flutter', 'live']);
    expect(flutter.text('.flutter')).toBe('FLUTTER');
    expect(flutter.panel.querySelector('.name')?.getAttribute('title')).toBe('Shop');
  });

  test.each([
    {
      label: 'a phone',
      viewport: { width: 390, height: 844 },
      dpr: 3,
      size: '390×844',
      ratio: '@3x',
      aspect: 390 / 844,
    },
    {
      label: 'a fractional ratio',
      viewport: { width: 1280, height: 800 },
      dpr: 1.5,
      size: '1280×800',
      ratio: '@1.5x',
      aspect: 1.6,
    },
    { label: 'height 0', viewport: { width: 390, height: 0 }, dpr: 2, size: '390×0', ratio: '@2x', aspect: 390 },
    { label: 'missing numbers', viewport: {}, dpr: undefined, size: '×', ratio: '@x', aspect: null },
    { label: 'a missing width', viewport: { height: 800 }, dpr: 2, size: '×800', ratio: '@2x', aspect: null },
  ])('footer and screen shape for $label', ({ viewport, dpr, size, ratio, aspect }) => {
    const shown = device('sim-7', { viewport, devicePixelRatio: dpr } as unknown as Partial<DeviceInfo>);
    const bridge = connectedClient();
    const view = render(LiveWindow, inDeck({ client: bridge.client }, { device: shown }));
    const panel = view.container.querySelector('article.panel')!;
    expect([...panel.querySelectorAll('footer > span')].map((n) => n.textContent)).toEqual([size, ratio, 'sim-7']);
    expect(panel.querySelector('footer .dpr')?.textContent).toBe(ratio);
    expect(panel.querySelector('footer .id')?.textContent).toBe('sim-7');
    expect(aspectOf(panel.querySelector('.screen'))).toBe(aspect);
  });

  test('a filled window gives its screen no aspect ratio', () => {
    const w = show(device('d1'), { fill: true });
    expect(w.panel.classList.contains('fill')).toBe(true);
    expect(aspectOf(w.panel.querySelector('.screen'))).toBeNull();
  });
});

describe('LiveWindow picture', () => {
  afterEach(() => vi.restoreAllMocks());

  test('acquires until the first frame, then shows each newer frame of its own device only', async () => {
    const addresses = watchAddresses();
    const w = show(device('d1', { name: 'Pixel' }), { others: [device('d2')] });
    expect(w.text('.acquiring .label')).toBe('acquiring signal');
    expect(w.panel.querySelector('.acquiring .scanline')).not.toBeNull();
    expect(w.panel.querySelector('img')).toBeNull();

    w.frame('d1', 'Zmlyc3Q=', 'jpeg');
    const img = w.panel.querySelector('img')!;
    expect(await addresses.shown(img)).toEqual({ type: 'image/jpeg', text: 'first' });
    expect(img.getAttribute('alt')).toBe('Pixel');
    expect(w.panel.querySelector('.acquiring')).toBeNull();

    const writes: string[] = [];
    new MutationObserver((records) => records.forEach((r) => writes.push(r.attributeName ?? ''))).observe(img, {
      attributes: true,
    });
    const firstAddress = img.getAttribute('src');
    w.frame('d2', 'b3RoZXI=', 'png');
    expect(img.getAttribute('src')).toBe(firstAddress);
    w.frame('d1', 'c2Vjb25k', 'png');
    expect(w.panel.querySelector('img')).toBe(img);
    expect(await addresses.shown(img)).toEqual({ type: 'image/png', text: 'second' });
  });

  test('shows the one live address of its latest frame; a move to another bridge clears it', () => {
    const addresses = watchAddresses();
    const w = show(device('d1'));
    const src = () => w.panel.querySelector('img')?.getAttribute('src');
    for (const text of ['AAAA', 'AAAB', 'AAAC']) {
      w.frame('d1', text);
      expect(addresses.live()).toEqual([src()]);
    }
    // The bridge moves to another address: every frame is cleared, and the window acquires again.
    w.client.reconnect('ws://127.0.0.1:7879');
    flushSync();
    expect(w.panel.querySelector('.acquiring')).not.toBeNull();
    expect(addresses.live()).toEqual([]);
  });

  test('a picture whose text is not Base64 keeps its data address and leaves no object address', () => {
    const addresses = watchAddresses();
    const w = show(device('d1'));
    w.frame('d1', '%%% not base64', 'jpeg');
    expect(w.panel.querySelector('img')?.getAttribute('src')).toBe('data:image/jpeg;base64,%%% not base64');
    expect(addresses.live()).toEqual([]);
  });
});

describe('LiveWindow picture age', () => {
  test('counts from the latest picture and turns amber past three polling periods', () => {
    const { panel, frame, text } = show(device('d1'));
    expect(panel.querySelector('.age')).toBeNull();
    frame('d1');
    vi.advanceTimersByTime(400);
    flushSync();
    expect(text('.age')).toBe('0.4 s');
    vi.advanceTimersByTime(4100);
    flushSync();
    expect([text('.age'), panel.querySelector('.age')!.classList.contains('stale')]).toEqual(['4.5 s', false]);
    vi.advanceTimersByTime(7600);
    flushSync();
    expect([text('.age'), panel.querySelector('.age')!.classList.contains('stale')]).toEqual(['12 s', true]);
    frame('d1');
    expect([text('.age'), panel.querySelector('.age')!.classList.contains('stale')]).toEqual(['0.0 s', false]);
  });
});

describe('LiveWindow flash', () => {
  test('a counted action makes the window hot for 1100 ms', () => {
    const w = show(device('d1'));
    expect(w.panel.classList.contains('hot')).toBe(false);
    w.hit('d1');
    expect(w.panel.classList.contains('hot')).toBe(true);
    vi.advanceTimersByTime(1099);
    flushSync();
    expect(w.panel.classList.contains('hot')).toBe(true);
    vi.advanceTimersByTime(1);
    flushSync();
    expect(w.panel.classList.contains('hot')).toBe(false);
  });

  test('a second hit 500 ms later holds the window hot until 1100 ms after it, without restarting the ring', () => {
    const w = show(device('d1'));
    const hot = watchHot(w.panel);
    w.hit('d1');
    expect(hot.sample()).toEqual([false, true]);
    vi.advanceTimersByTime(500);
    w.hit('d1');
    hot.sample();
    vi.advanceTimersByTime(1099);
    flushSync();
    expect(w.panel.classList.contains('hot')).toBe(true);
    vi.advanceTimersByTime(1);
    flushSync();
    expect(w.panel.classList.contains('hot')).toBe(false);
    // Set once, cleared once: the ring class was never removed and re-added in between.
    expect(hot.sample()).toEqual([false, true, false]);
    hot.stop();
  });

  test("another device's hit does not light the window", () => {
    const w = show(device('d1'), { others: [device('d2')] });
    w.hit('d2');
    w.hit('ghost');
    expect(w.panel.classList.contains('hot')).toBe(false);
  });

  test('a timestamp already present when the window is created does not light it; the next one does', () => {
    const bridge = connectedClient();
    bridge.devices(device('d1'));
    bridge.hit('d1');
    vi.advanceTimersByTime(200);
    const view = render(LiveWindow, inDeck({ client: bridge.client }, { device: device('d1') }));
    const panel = view.container.querySelector('article.panel')!;
    expect(panel.classList.contains('hot')).toBe(false);
    bridge.hit('d1');
    expect(panel.classList.contains('hot')).toBe(true);
  });

  test('a window destroyed while hot leaves no timer behind', () => {
    const w = show(device('d1'));
    w.hit('d1');
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    const before = vi.getTimerCount();
    cleanup();
    expect(vi.getTimerCount()).toBe(before - 1);
  });

  test('switching the layout while a window is hot shows the new windows not hot', () => {
    const bridge = connectedClient();
    const view = render(SessionDeck, inDeck({ client: bridge.client }));
    bridge.devices(device('a'), device('b'));
    bridge.hit('a');
    const panels = () => [...view.container.querySelectorAll('article.panel')];
    expect(panels().map((p) => p.classList.contains('hot'))).toEqual([true, false]);
    (view.container.querySelector('.layouts button:nth-child(3)') as HTMLButtonElement).click();
    flushSync();
    expect(view.container.querySelector('.grid')).not.toBeNull();
    expect(panels().map((p) => p.classList.contains('hot'))).toEqual([false, false]);
    // A hit after the switch lights the new window as usual.
    bridge.hit('b');
    expect(panels().map((p) => p.classList.contains('hot'))).toEqual([false, true]);
  });
});
