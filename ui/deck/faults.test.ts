// The deck keeps working through what a faulty or hostile daemon sends: repeated ids, results too
// deep or too long to print, and a view that fails while it renders.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import DeckPage from './DeckPage.svelte';
import RegionHost from './RegionHost.test.svelte';
import { makeTestClient } from '../bridge/testing';
import { inDeck } from './testStores';

function livePage() {
  const test = makeTestClient();
  const errors = vi.spyOn(console, 'error');
  const view = render(DeckPage, inDeck({ client: test.client }));
  const socket = test.latest();
  socket.open();
  socket.receive({ type: 'hello', sessionId: 's1', mode: 'co-pilot' });
  flushSync();
  return { ...test, ...view, socket, errors };
}

const device = (id: string, name: string) => ({
  id,
  name,
  platform: 'android',
  flutter: false,
  viewport: { width: 412, height: 915 },
  devicePixelRatio: 2.625,
});

beforeEach(() => {
  vi.useFakeTimers();
  window.history.replaceState(null, '', '/');
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('the deck under repeated ids', () => {
  test('a repeated chatStart id keeps the first message where it is, with its text', () => {
    const { socket, container, errors } = livePage();
    socket.receive({ type: 'chatStart', id: 'm1' });
    socket.receive({ type: 'chatDelta', id: 'm1', text: 'first reply' });
    socket.receive({ type: 'chatDone' });
    socket.receive({ type: 'chatStart', id: 'm1' });
    socket.receive({ type: 'chatDelta', id: 'm1', text: ', more' });
    flushSync();
    const messages = [...container.querySelectorAll('.msg.assistant .text')].map((e) => e.textContent);
    expect(messages).toEqual(['first reply, more']);
    expect(container.querySelector('.region-error')).toBeNull();
    expect(errors).not.toHaveBeenCalled();
  });

  test('a device listed twice shows once, at its first place, with its last details', () => {
    const { socket, container, errors } = livePage();
    socket.receive({
      type: 'devices',
      devices: [device('a', 'Pixel old'), device('b', 'Second'), device('a', 'Pixel new')],
    });
    flushSync();
    const tabs = [...container.querySelectorAll('[data-platform]')].map((e) => e.textContent ?? '');
    expect(tabs.some((t) => t.includes('Pixel new'))).toBe(true);
    expect(tabs.some((t) => t.includes('Pixel old'))).toBe(false);
    expect(container.querySelector('.region-error')).toBeNull();
    expect(errors).not.toHaveBeenCalled();
  });
});

describe('results too big to print', () => {
  test('a layout nested hundreds of levels deep shows the fallback in its row', async () => {
    const { socket, container, getByText } = livePage();
    let layout: unknown = { leaf: true };
    for (let i = 0; i < 500; i++) layout = { child: layout };
    socket.receive({
      type: 'actionLogged',
      entry: {
        id: 'e1',
        at: Date.now(),
        action: { type: 'getLayout', device: 'a' },
        gated: false,
        summary: 'layout of a',
        durationMs: 3,
        result: { ok: true, kind: 'layout', layout: { summary: 'deep', ...(layout as object) } },
      },
    });
    flushSync();
    await fireEvent.click(getByText('layout of a'));
    flushSync();
    expect(container.querySelector('.detail pre')?.textContent).toBe('(not shown: nested deeper than 64 levels)');
    expect(container.querySelector('.region-error')).toBeNull();
  });
});

describe('a region that fails while it renders', () => {
  test('shows an error line in its place and leaves the other regions standing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { container, getByText, rerender } = render(RegionHost, { props: { fail: true } });
    flushSync();
    const line = container.querySelector('.region-error');
    expect(line?.textContent).toContain('The broken region could not be shown: cannot draw this');
    expect(getByText('still here')).toBeTruthy();

    // Retry renders the region afresh once the fault has passed.
    await rerender({ fail: false });
    await fireEvent.click(getByText('Retry'));
    flushSync();
    expect(container.querySelector('.region-error')).toBeNull();
    expect(getByText('drawn')).toBeTruthy();
  });
});
