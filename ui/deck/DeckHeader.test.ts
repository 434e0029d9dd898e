import { cleanup, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import DeckHeader from './DeckHeader.svelte';
import { FakeAuth } from '../account/fakes.svelte';
import { connectedClient } from '../bridge/fixtures';
import { inDeck } from './testStores';

function setup(auth = new FakeAuth()) {
  const bridge = connectedClient();
  const view = render(DeckHeader, inDeck({ client: bridge.client, auth }));
  const el = view.container;
  const q = <T extends Element = HTMLElement>(selector: string) => el.querySelector<T>(selector);
  const click = (selector: string) => {
    q<HTMLElement>(selector)!.click();
    flushSync();
  };
  const cell = (label: string) =>
    [...el.querySelectorAll('.readout .cell')]
      .find((c) => c.querySelector('.label')?.textContent === label)
      ?.querySelector('.value')?.textContent;
  const modeButton = (root: ParentNode, label: string) =>
    [...root.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === label)!;
  return { ...bridge, el, q, click, cell, modeButton, auth };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('DeckHeader readouts', () => {
  test.each([
    ['', '—'],
    ['abc', 'abc'],
    ['12345678', '12345678'],
    ['sess-123456789', 'sess-123'],
  ])('session id %j shows %j', (sessionId, shown) => {
    const { feed, cell } = setup();
    feed({ type: 'hello', sessionId, mode: 'manual' });
    expect(cell('Session')).toBe(shown);
  });

  test('the clock shows UTC and moves every second', () => {
    vi.setSystemTime(new Date('2026-03-01T23:59:58Z'));
    const { cell } = setup();
    expect(cell('UTC')).toBe('23:59:58');
    vi.advanceTimersByTime(2000);
    flushSync();
    expect(cell('UTC')).toBe('00:00:00');
  });

  test('driven counts the counted actions; the link indicator follows the link', () => {
    const { hit, cell, q, latest } = setup();
    expect(cell('Driven')).toBe('0');
    hit('d1');
    hit('d1');
    expect(cell('Driven')).toBe('2');
    expect(q('.conn')!.textContent).toBe('LINK');
    expect(q('.conn')!.classList.contains('on')).toBe(true);
    latest().serverClose();
    flushSync();
    expect(q('.conn')!.textContent).toBe('NO LINK');
    expect(q('.conn')!.classList.contains('on')).toBe(false);
  });
});

describe('DeckHeader control modes', () => {
  test('"Auto" is active in the header and the dialog together; the dialog\'s copy reads auto-pilot', async () => {
    const writes: string[] = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (text: string) => void writes.push(text) },
    });
    const { el, q, click, modeButton, latest } = setup();
    modeButton(q('.modes')!, 'Auto').click();
    flushSync();
    expect(latest().sentMessages()).toContainEqual({ type: 'setMode', mode: 'auto-pilot' });
    click('.avatar');
    click('.acct-item:not(.danger)');
    const dialog = el.querySelector('[role="dialog"]')!;
    const active = (root: ParentNode) => [...root.querySelectorAll('button.active')].map((b) => b.textContent?.trim());
    expect(active(q('.modes')!)).toEqual(['Auto']);
    expect(active(dialog.querySelector('.seg')!)).toEqual(['Auto']);
    modeButton(dialog, 'Copy diagnostics').click();
    await vi.waitFor(() => expect(writes).toHaveLength(1));
    expect(writes[0].split('\n')[4]).toMatch(/ · mode: auto-pilot · /);
  });
});

describe('AccountMenu', () => {
  test.each([
    ["the user's e-mail", { email: 'ada@example.com' }, { email: 'other@example.com' }, 'ada@example.com', 'A'],
    ["the account's e-mail without a user", null, { email: 'bob@example.com' }, 'bob@example.com', 'B'],
    ['no e-mail known anywhere', null, null, 'account', 'A'],
    ['a user without e-mail', {}, {}, 'account', 'A'],
    ['an empty e-mail', { email: '' }, { email: 'bob@example.com' }, '', '?'],
  ])('%s', (_case, user, account, email, initial) => {
    const auth = new FakeAuth();
    auth.user = user;
    auth.account = account;
    const { q, click } = setup(auth);
    expect(q('.avatar')!.textContent).toBe(initial);
    click('.avatar');
    expect(q('.acct-id .ae')!.textContent).toBe(email);
  });

  test('the avatar toggles the menu and the scrim closes it', () => {
    const { q, click } = setup();
    expect(q('.acct-menu')).toBeNull();
    click('.avatar');
    expect(q('.acct-menu')).not.toBeNull();
    expect(q('.scrim')!.getAttribute('aria-label')).toBe('close');
    click('.scrim');
    expect(q('.acct-menu')).toBeNull();
    click('.avatar');
    click('.avatar');
    expect(q('.acct-menu')).toBeNull();
  });

  test('"Settings" closes the menu and opens the dialog, whose close button removes it', () => {
    const { el, q, click } = setup();
    click('.avatar');
    click('.acct-item:not(.danger)');
    expect(q('.acct-menu')).toBeNull();
    expect(el.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Settings');
    click('.modal .x');
    expect(el.querySelector('[role="dialog"]')).toBeNull();
  });

  test('"Sign out" closes the menu and signs out', () => {
    const { auth, q, click } = setup();
    click('.avatar');
    click('.acct-item.danger');
    expect(q('.acct-menu')).toBeNull();
    expect(auth.logouts).toBe(1);
  });
});
