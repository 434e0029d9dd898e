import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, render, screen, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import SessionDeck from './SessionDeck.svelte';
import { connectedClient, device } from '../bridge/fixtures';
import { inDeck } from './testStores';

function setup() {
  const bridge = connectedClient();
  const view = render(SessionDeck, inDeck({ client: bridge.client }));
  const c = view.container;
  return {
    ...bridge,
    tabs: () => [...c.querySelectorAll<HTMLButtonElement>('.tab')],
    activeTabs: () => [...c.querySelectorAll<HTMLButtonElement>('.tab.active')].map((t) => t.title),
    windows: () => [...c.querySelectorAll<HTMLElement>('article.panel')],
    windowIds: () => [...c.querySelectorAll('article.panel .id')].map((n) => n.textContent),
    layoutButton: (name: string) =>
      within(c.querySelector('.layouts') as HTMLElement).getByRole<HTMLButtonElement>('button', { name }),
    arrangement: () => c.querySelector('.surface > div')?.className.split(' ')[0],
    click: (el: HTMLElement) => {
      el.click();
      flushSync();
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('SessionDeck without sessions', () => {
  test('shows the empty state and a disabled layout switch with Split marked', () => {
    const deck = setup();
    expect(screen.getByText('No live sessions')).toBeTruthy();
    expect(screen.getByText('No sessions on the deck.')).toBeTruthy();
    const hint = document.querySelector('.hint')!;
    expect(hint.textContent?.replace(/\s+/g, ' ').trim()).toBe(
      'Have the agent run boot_web, attach_android, or attach_ios — each session opens here as a live window.',
    );
    expect([...hint.querySelectorAll('code')].map((n) => n.textContent)).toEqual([
      'boot_web',
      'attach_android',
      'attach_ios',
    ]);
    expect(document.querySelector('.empty .reticle')).not.toBeNull();
    const buttons = ['Focus', 'Split', 'Grid'].map(deck.layoutButton);
    expect(buttons.map((b) => b.disabled)).toEqual([true, true, true]);
    expect(buttons.map((b) => b.classList.contains('active'))).toEqual([false, true, false]);
    expect(deck.tabs()).toHaveLength(0);
  });
});

describe('SessionDeck selection and layouts', () => {
  test('the first device to arrive is selected while the layout stays split', () => {
    const deck = setup();
    deck.devices(device('a'));
    expect(deck.arrangement()).toBe('split');
    expect(deck.windowIds()).toEqual(['a']);
    expect(deck.windows()[0].classList.contains('fill')).toBe(true);
    expect(deck.layoutButton('Split').disabled).toBe(false);
    expect(deck.activeTabs()).toEqual([]);
    // Switching to focus shows the selected device.
    deck.devices(device('a'), device('b'));
    deck.click(deck.layoutButton('Focus'));
    expect(deck.windowIds()).toEqual(['a']);
    expect(deck.activeTabs()).toEqual(['Device a']);
  });

  test.each(['split', 'grid'] as const)('a tab click in the %s layout focuses that device alone', (from) => {
    const deck = setup();
    deck.devices(device('a'), device('b'), device('c'));
    deck.click(deck.layoutButton(from === 'split' ? 'Split' : 'Grid'));
    expect(deck.arrangement()).toBe(from);
    expect(deck.windowIds()).toEqual(['a', 'b', 'c']);
    expect(deck.activeTabs()).toEqual([]);

    deck.click(deck.tabs()[1]);
    expect(deck.arrangement()).toBe('focus');
    expect(deck.windowIds()).toEqual(['b']);
    expect(deck.activeTabs()).toEqual(['Device b']);
    expect(deck.layoutButton('Focus').classList.contains('active')).toBe(true);
  });

  test('a layout button changes the arrangement but not the selection', () => {
    const deck = setup();
    deck.devices(device('a'), device('b'));
    deck.click(deck.tabs()[1]);
    deck.click(deck.layoutButton('Grid'));
    expect(deck.arrangement()).toBe('grid');
    expect(deck.windows().map((w) => w.classList.contains('fill'))).toEqual([false, false]);
    deck.click(deck.layoutButton('Focus'));
    expect(deck.windowIds()).toEqual(['b']);
  });

  test('when the selected device leaves, the focus moves to the first device', () => {
    const deck = setup();
    deck.devices(device('a'), device('b'), device('c'));
    deck.click(deck.tabs()[2]);
    deck.devices(device('b'), device('a'));
    expect(deck.windowIds()).toEqual(['b']);
    expect(deck.activeTabs()).toEqual(['Device b']);
  });

  test.each([
    { returning: ['a', 'b', 'c'], selected: 'Device b' },
    { returning: ['x', 'y'], selected: 'Device x' },
  ])('after all devices leave, $returning returning selects $selected', ({ returning, selected }) => {
    const deck = setup();
    deck.devices(device('a'), device('b'), device('c'));
    deck.click(deck.tabs()[1]);
    deck.devices();
    expect(screen.getByText('No sessions on the deck.')).toBeTruthy();
    expect(deck.layoutButton('Focus').classList.contains('active')).toBe(true);
    deck.devices(...returning.map((id) => device(id)));
    expect(deck.activeTabs()).toEqual([selected]);
    expect(deck.windows().map((w) => w.querySelector('.name')?.textContent)).toEqual([selected]);
  });

  test('a reconnect empties the deck but keeps the layout', () => {
    const deck = setup();
    deck.devices(device('a'));
    deck.click(deck.layoutButton('Grid'));
    deck.client.reconnect('ws://127.0.0.1:7879');
    flushSync();
    expect(screen.getByText('No live sessions')).toBeTruthy();
    expect(deck.layoutButton('Grid').classList.contains('active')).toBe(true);
  });
});

describe('SessionDeck tabs', () => {
  test('each tab names its device, carries its platform and shows a live dot once a frame arrived', () => {
    const deck = setup();
    deck.devices(device('a', { platform: 'android', name: 'Pixel 8' }), device('b', { platform: 'ios' }));
    expect(deck.tabs().map((t) => [t.dataset.platform, t.title, t.querySelector('.tname')?.textContent])).toEqual([
      ['android', 'Pixel 8', 'Pixel 8'],
      ['ios', 'Device b', 'Device b'],
    ]);
    expect(deck.tabs().map((t) => t.querySelector('.livedot') !== null)).toEqual([false, false]);
    deck.frame('b');
    expect(deck.tabs().map((t) => t.querySelector('.livedot') !== null)).toEqual([false, true]);
  });

  test.each(['split', 'grid'] as const)(
    'in the %s layout a joining device adds one window and one tab and keeps the others in place',
    (layout) => {
      const deck = setup();
      deck.devices(device('a'), device('b'));
      deck.click(deck.layoutButton(layout === 'split' ? 'Split' : 'Grid'));
      const [windowA, windowB] = deck.windows();
      const [tabA, tabB] = deck.tabs();
      deck.devices(device('a'), device('n'), device('b'));
      expect(deck.windowIds()).toEqual(['a', 'n', 'b']);
      expect(deck.windows()[0]).toBe(windowA);
      expect(deck.windows()[2]).toBe(windowB);
      expect(deck.tabs()[0]).toBe(tabA);
      expect(deck.tabs()[2]).toBe(tabB);
    },
  );
});
