import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import DeckPage from './DeckPage.svelte';
import { makeTestClient } from '../bridge/testing';
import { DEFAULT_PROJECT, ProjectRegistry, STORAGE_KEY } from '../account/projects.svelte';
import { MemoryStorage } from '../account/testing';
import { inDeck } from './testStores';
import { FakeAuth, FakeUpdates } from '../account/fakes.svelte';

function press(key: string, target: EventTarget = window) {
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  flushSync();
}

function pageWithPendingRequests() {
  const test = makeTestClient();
  const view = render(DeckPage, inDeck({ client: test.client }));
  const socket = test.latest();
  socket.open();
  for (const id of ['r1', 'r2', 'r3']) {
    socket.receive({
      type: 'approvalRequested',
      approval: { id, action: { type: 'tap', device: 'd1' }, summary: 'tap' },
    });
  }
  flushSync();
  return { ...test, ...view, socket };
}

const decisions = (sent: Record<string, unknown>[]) =>
  sent.filter((m) => m.type === 'decide').map((m) => m.decision as { id: string; approve: boolean });

beforeEach(() => {
  vi.useFakeTimers();
  window.history.replaceState(null, '', '/');
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  window.history.replaceState(null, '', '/');
});

describe('DeckPage', () => {
  test("links the client to the active project's bridge once, when it mounts", () => {
    const { sockets } = pageWithPendingRequests();
    expect(sockets().map((s) => s.url)).toEqual(['ws://127.0.0.1:7878']);
  });

  test('a valid ?bridge= address in the page query takes the place of the project address', () => {
    window.history.replaceState(null, '', '/?bridge=ws://127.0.0.1:41234');
    const test = makeTestClient();
    render(DeckPage, inDeck({ client: test.client }));
    expect(test.latest().url).toBe('ws://127.0.0.1:41234');
  });

  test('a malformed project address leaves the page up and the client unlinked', () => {
    const test = makeTestClient();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const record = { list: [{ ...DEFAULT_PROJECT, bridgeUrl: 'not an address' }], activeId: 'local' };
    const storage = new MemoryStorage({ [STORAGE_KEY]: JSON.stringify(record) });
    const projects = new ProjectRegistry(() => storage);
    const view = render(DeckPage, inDeck({ client: test.client, projects }));
    expect(test.sockets()).toHaveLength(0);
    expect(view.container.querySelector('.app main .stage')).not.toBeNull();
    expect(errors).toHaveBeenCalledOnce();
    errors.mockRestore();
  });

  test('A approves and D denies the oldest request; keys typed into a field decide nothing', () => {
    const { socket, container } = pageWithPendingRequests();
    press('a');
    press('D');
    const field = document.createElement('input');
    container.appendChild(field);
    press('a', field);
    expect(decisions(socket.sentMessages())).toEqual([
      { id: 'r1', approve: true },
      { id: 'r2', approve: false, reason: 'denied in cockpit' },
    ]);
  });

  test('when the page goes, the keys stop deciding and the client stops for good', () => {
    const { socket, sockets, client, unmount } = pageWithPendingRequests();
    unmount();
    press('a');
    expect(decisions(socket.sentMessages())).toEqual([]);
    expect(client.connected).toBe(false);
    socket.serverClose();
    vi.advanceTimersByTime(10_000);
    expect(sockets()).toHaveLength(1);
  });

  test('lays out the deck, the telemetry column and the conversation column in main', () => {
    const { container } = pageWithPendingRequests();
    const main = container.querySelector('.app > main')!;
    expect([...main.children].map((n) => `${n.tagName.toLowerCase()}.${n.className.split(' ')[0]}`)).toEqual([
      'section.stage',
      'aside.telemetry',
      'section.chat',
    ]);
    const telemetry = main.querySelector('aside.telemetry')!;
    expect(telemetry.textContent).toContain('Pending clearance');
    expect(telemetry.textContent).toContain('Telemetry');
  });

  test('a telemetry filter button switches the filter bound to the page', () => {
    const { container } = pageWithPendingRequests();
    const button = (name: string) =>
      [...container.querySelectorAll<HTMLButtonElement>('aside.telemetry .filters button')].find(
        (b) => b.textContent === name,
      )!;
    expect(button('all').classList.contains('active')).toBe(true);
    button('context').click();
    flushSync();
    expect(button('context').classList.contains('active')).toBe(true);
  });

  test.each(['loading', 'authorizing', 'signedout'] as const)(
    'while "%s" the sign-in screen shows instead of the deck and no link opens',
    (status) => {
      const test = makeTestClient();
      const auth = new FakeAuth();
      auth.status = status;
      const { container } = render(DeckPage, inDeck({ client: test.client, auth }));
      expect(container.querySelector('.gate')).not.toBeNull();
      expect(container.querySelector('.app')).toBeNull();
      expect(test.sockets()).toHaveLength(0);
    },
  );

  test.each(['signedout', 'signedin'] as const)("the update banner is the page's first child while %s", (status) => {
    const auth = new FakeAuth();
    auth.status = status;
    const updates = new FakeUpdates();
    updates.status = 'available';
    updates.version = '0.1.10';
    const { container } = render(DeckPage, inDeck({ client: makeTestClient().client, auth, updates }));
    expect(container.firstElementChild?.classList.contains('update')).toBe(true);
    expect(container.firstElementChild?.textContent).toContain('Update available — v0.1.10');
    expect(container.querySelector(status === 'signedin' ? '.app' : '.gate')).not.toBeNull();
    // Under the sign-in screen the strip's buttons are out of reach: Tab on the sign-in face must not
    // land on "Later" or "Install & restart" hidden beneath it.
    expect(container.firstElementChild?.hasAttribute('inert')).toBe(status !== 'signedin');
  });

  test('on mount: init, then the silent update check, then the key handler', () => {
    const order: string[] = [];
    const auth = new FakeAuth();
    const updates = new FakeUpdates();
    auth.init = () => void order.push('init');
    updates.check = (silent) => void order.push(`check(${silent})`);
    const listen = vi.spyOn(window, 'addEventListener').mockImplementation((type: string) => void order.push(type));
    render(DeckPage, inDeck({ client: makeTestClient().client, auth, updates }));
    listen.mockRestore();
    expect(order).toEqual(['init', 'check(true)', 'keydown']);
  });

  test('on sign-in the bridge is linked before the deck is built, so its polling clock starts first', () => {
    const test = makeTestClient();
    const auth = new FakeAuth();
    auth.status = 'loading';
    const { container } = render(DeckPage, inDeck({ client: test.client, auth }));
    const connect = test.client.connect.bind(test.client);
    const deckBuiltAtConnect: boolean[] = [];
    test.client.connect = (url?: string) => {
      deckBuiltAtConnect.push(container.querySelector('.app') !== null);
      connect(url);
    };
    auth.status = 'signedin';
    flushSync();
    expect(deckBuiltAtConnect).toEqual([false]);
    expect(container.querySelector('.app')).not.toBeNull();
  });

  test('signing out shows the sign-in screen, withdraws the relay, then lets the bridge go; A and D still decide', () => {
    const test = makeTestClient();
    const auth = new FakeAuth();
    const { container } = render(DeckPage, inDeck({ client: test.client, auth }));
    const socket = test.latest();
    socket.open();
    socket.receive({
      type: 'approvalRequested',
      approval: { id: 'r1', action: { type: 'tap', device: 'd' }, summary: 's' },
    });
    flushSync();
    expect(socket.sentMessages().filter((m) => m.type === 'enableRelay')).toEqual([
      { type: 'enableRelay', token: 'token-1', relayUrl: 'wss://127.0.0.1:47804/relay' },
    ]);
    auth.logout();
    flushSync();
    expect(container.querySelector('.gate h1')?.textContent).toBe('Sign in to Vellumcord');
    expect(socket.sentTypes().at(-1)).toBe('disableRelay');
    expect(socket.closeCalls).toBe(1);
    press('a');
    expect(test.client.pending).toEqual([]);
  });

  test('the telemetry filter survives sign-out and sign-in; the deck layout and the header start afresh', () => {
    const test = makeTestClient();
    const auth = new FakeAuth();
    const { container } = render(DeckPage, inDeck({ client: test.client, auth }));
    test.latest().open();
    test.latest().receive({ type: 'devices', devices: [{ id: 'd1' }] });
    flushSync();
    const q = (selector: string) => container.querySelector<HTMLElement>(selector);
    const button = (root: string, label: string) =>
      [...container.querySelectorAll<HTMLButtonElement>(`${root} button`)].find(
        (b) => b.textContent?.trim() === label,
      )!;
    button('aside.telemetry .filters', 'driving').click();
    button('.stage .bar', 'Grid').click();
    q('.hud .avatar')!.click();
    flushSync();
    expect(q('.acct-menu')).not.toBeNull();

    auth.logout();
    flushSync();
    auth.status = 'signedin';
    auth.token = 'token-2';
    flushSync();
    expect(button('aside.telemetry .filters', 'driving').classList.contains('active')).toBe(true);
    expect(button('.stage .bar', 'Split').classList.contains('active')).toBe(true);
    expect(q('.acct-menu')).toBeNull();
    expect(test.sockets()).toHaveLength(2);
  });
});
