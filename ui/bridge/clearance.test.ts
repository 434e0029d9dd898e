import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import ClearanceDock from './ClearanceDock.svelte';
import { handleClearanceKey } from './clearanceKeys';
import type { ApprovalRequest } from './protocol';
import { inBridge, makeTestClient } from './testing';
import { SingleKeyShortcuts } from './singleKeyShortcuts.svelte';
import { overlay } from '../core/overlay';

function request(id: string, device = 'android-1', summary = `tap #${id}`): ApprovalRequest {
  return { id, action: { type: 'tap', device }, summary };
}

/** A client on an open fake socket, with the given requests pending. */
function clientWith(...ids: string[]) {
  const t = makeTestClient();
  t.client.connect();
  const socket = t.latest();
  socket.open();
  for (const id of ids) socket.receive({ type: 'approvalRequested', approval: request(id) });
  const decisions = () => socket.sentMessages().filter((m) => m.type === 'decide');
  return { client: t.client, socket, decisions };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('A and D keys', () => {
  /** Presses a key on `target` and lets it bubble to the window, where the page listens. */
  function press(client: ReturnType<typeof clientWith>['client'], key: string, target: EventTarget = document.body) {
    const listener = (event: KeyboardEvent) => handleClearanceKey(event, client);
    window.addEventListener('keydown', listener);
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    window.removeEventListener('keydown', listener);
    return event;
  }

  test.each([
    ['a', [{ type: 'decide', decision: { id: 'r1', approve: true } }]],
    ['A', [{ type: 'decide', decision: { id: 'r1', approve: true } }]],
    ['d', [{ type: 'decide', decision: { id: 'r1', approve: false, reason: 'denied in cockpit' } }]],
    ['D', [{ type: 'decide', decision: { id: 'r1', approve: false, reason: 'denied in cockpit' } }]],
    ['x', []],
    ['Enter', []],
  ])('key %s sends %j', (key, expected) => {
    const { client, decisions } = clientWith('r1', 'r2');
    const event = press(client, key);
    expect(decisions()).toEqual(expected);
    expect(client.pending.map((r) => r.id)).toEqual(expected.length ? ['r2'] : ['r1', 'r2']);
    expect(event.defaultPrevented).toBe(false);
  });

  test.each([
    ['a text field', () => Object.assign(document.createElement('input'), { type: 'text' })],
    ['a check box', () => Object.assign(document.createElement('input'), { type: 'checkbox' })],
    ['a text area', () => document.createElement('textarea')],
  ])('keys aimed at %s decide nothing', (_name, make) => {
    const { client, decisions } = clientWith('r1');
    const field = document.body.appendChild(make());
    field.focus();
    for (const key of ['a', 'A', 'd', 'D']) {
      expect(press(client, key, field).defaultPrevented).toBe(false);
    }
    expect(decisions()).toEqual([]);
    expect(client.pending).toHaveLength(1);
  });

  test.each([
    ['a menu', false],
    ['a modal dialog', true],
  ])('keys decide nothing while %s is open, and again once it is closed', (_name, modal) => {
    const { client, decisions } = clientWith('r1');
    const panel = document.body.appendChild(document.createElement('div'));
    panel.innerHTML = '<button>Settings</button>';
    const close = vi.fn();
    const open = overlay(panel, { close, modal });
    for (const key of ['a', 'd']) press(client, key, panel.querySelector('button')!);
    press(client, 'a');
    expect(decisions()).toEqual([]);
    open.destroy();
    panel.remove();
    press(client, 'a');
    expect(decisions()).toEqual([{ type: 'decide', decision: { id: 'r1', approve: true } }]);
    expect(close).not.toHaveBeenCalled();
  });

  test('keys with an empty queue decide nothing', () => {
    const { client, decisions } = clientWith();
    const spy = vi.spyOn(client, 'decideOldest');
    for (const key of ['a', 'd']) expect(press(client, key).defaultPrevented).toBe(false);
    expect(spy).not.toHaveBeenCalled();
    expect(decisions()).toEqual([]);
  });

  test('holding A approves one request per repeat, oldest first, whatever the modifiers', () => {
    const { client, decisions } = clientWith('r1', 'r2', 'r3');
    const listener = (event: KeyboardEvent) => handleClearanceKey(event, client);
    window.addEventListener('keydown', listener);
    for (const init of [{}, { repeat: true, shiftKey: true }]) {
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true, ...init }));
    }
    window.removeEventListener('keydown', listener);
    expect(decisions().map((m) => (m.decision as { id: string }).id)).toEqual(['r1', 'r2']);
    expect(client.pending.map((r) => r.id)).toEqual(['r3']);
  });
});

describe('ClearanceDock', () => {
  test('is absent, heading included, while nothing is pending', () => {
    const { client } = clientWith();
    const { container } = render(ClearanceDock, inBridge({ client }));
    expect(container.querySelector('.dock')).toBeNull();
    expect(screen.queryByText('Pending clearance')).toBeNull();
  });

  test('shows the heading, the count and one card per request in queue order', () => {
    const { client, socket } = clientWith('r1', 'r2');
    const { container } = render(ClearanceDock, inBridge({ client }));
    const label = screen.getByText('Pending clearance');
    expect(label.classList).toContain('label');
    expect(label.classList).toContain('amber');
    expect(container.querySelector('.sec-head .count')?.textContent).toBe('2');
    expect([...container.querySelectorAll('.approval .summary')].map((e) => e.textContent)).toEqual([
      'tap #r1',
      'tap #r2',
    ]);

    socket.receive({ type: 'approvalRequested', approval: request('r3', 'web-2', 'type "hello" into #q') });
    flushSync();
    expect(container.querySelector('.count')?.textContent).toBe('3');
    const last = container.querySelectorAll('.approval')[2];
    expect(last.querySelector('.tag')?.textContent).toBe('Clearance requested');
    expect(last.querySelector('.dev')?.textContent).toBe('web-2');
    expect(last.querySelector('.summary')?.textContent).toBe('type "hello" into #q');
  });

  test('summary text is shown as text, never as markup', () => {
    const { client, socket } = clientWith();
    socket.receive({ type: 'approvalRequested', approval: request('r1', 'd', '<img src=x onerror=alert(1)>') });
    const { container } = render(ClearanceDock, inBridge({ client }));
    expect(container.querySelector('.summary')?.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(container.querySelector('.summary img')).toBeNull();
  });

  test.each([
    ['Approve', { type: 'decide', decision: { id: 'r2', approve: true } }],
    ['Deny', { type: 'decide', decision: { id: 'r2', approve: false, reason: 'denied in cockpit' } }],
  ])('%s on a card sends exactly its decision', async (button, expected) => {
    const { client, socket, decisions } = clientWith('r1', 'r2');
    const { container } = render(ClearanceDock, inBridge({ client }));
    const second = container.querySelectorAll('.approval')[1];
    await fireEvent.click(second.querySelector(button === 'Approve' ? 'button.approve' : 'button.deny')!);
    expect(decisions()).toEqual([expected]);
    const raw = socket.sent.filter((text) => text.includes('"decide"'));
    expect(raw).toEqual([JSON.stringify(expected)]);
    expect([...container.querySelectorAll('.approval .summary')].map((e) => e.textContent)).toEqual(['tap #r1']);
  });

  test('deciding the last request removes the dock at once', async () => {
    const { client } = clientWith('r1');
    const { container } = render(ClearanceDock, inBridge({ client }));
    await fireEvent.click(screen.getByRole('button', { name: /approve/i }));
    expect(container.querySelector('.dock')).toBeNull();
  });

  describe('primary card', () => {
    function primaries(container: HTMLElement) {
      const cards = [...container.querySelectorAll('.approval')];
      return cards.map((card) => ({
        summary: card.querySelector('.summary')?.textContent,
        primary: card.classList.contains('primary'),
        hints: [...card.querySelectorAll('kbd')].map((k) => k.textContent),
      }));
    }

    test('only the first of three is primary and shows the key hints', () => {
      const { client } = clientWith('r1', 'r2', 'r3');
      const { container } = render(ClearanceDock, inBridge({ client }));
      expect(primaries(container)).toEqual([
        { summary: 'tap #r1', primary: true, hints: ['A', 'D'] },
        { summary: 'tap #r2', primary: false, hints: [] },
        { summary: 'tap #r3', primary: false, hints: [] },
      ]);
      const approve = container.querySelector('.approval.primary .approve')!;
      expect(approve.querySelector('kbd')?.textContent).toBe('A');
      expect(container.querySelector('.approval.primary .deny kbd')?.textContent).toBe('D');
    });

    test.each([
      [
        'the first card is decided',
        async (c: ReturnType<typeof clientWith>, el: HTMLElement) => {
          await fireEvent.click(el.querySelector('.approval.primary .deny')!);
        },
      ],
      [
        'the daemon resolves the first request',
        async (c: ReturnType<typeof clientWith>) => {
          c.socket.receive({ type: 'approvalResolved', id: 'r1' });
          flushSync();
        },
      ],
      [
        'the A key approves it',
        async (c: ReturnType<typeof clientWith>) => {
          handleClearanceKey(new KeyboardEvent('keydown', { key: 'a' }), c.client);
          flushSync();
        },
      ],
    ])('the next card becomes primary when %s', async (_name, act) => {
      const c = clientWith('r1', 'r2', 'r3');
      const { container } = render(ClearanceDock, inBridge({ client: c.client }));
      await act(c, container);
      expect(primaries(container)).toEqual([
        { summary: 'tap #r2', primary: true, hints: ['A', 'D'] },
        { summary: 'tap #r3', primary: false, hints: [] },
      ]);
    });

    test('a resolution for an id not pending changes nothing', () => {
      const c = clientWith('r1', 'r2');
      const { container } = render(ClearanceDock, inBridge({ client: c.client }));
      c.socket.receive({ type: 'approvalResolved', id: 'elsewhere' });
      flushSync();
      expect(primaries(container).map((p) => p.primary)).toEqual([true, false]);
      expect(container.querySelector('.count')?.textContent).toBe('2');
    });
  });
});

describe('single-key shortcuts switched off', () => {
  test('A and D decide nothing and the primary card shows no hints, until switched on again', () => {
    const { client, decisions } = clientWith('r1', 'r2');
    const shortcuts = new SingleKeyShortcuts(null);
    shortcuts.switchOff();
    const { container } = render(ClearanceDock, inBridge({ client, shortcuts }));
    const listener = (event: KeyboardEvent) => handleClearanceKey(event, client, shortcuts);
    window.addEventListener('keydown', listener);
    const press = (key: string) => document.body.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    const hints = () => [...container.querySelectorAll('.approval kbd')].map((k) => k.textContent);

    for (const key of ['a', 'A', 'd', 'D']) press(key);
    flushSync();
    expect(decisions()).toEqual([]);
    expect(container.querySelector('.approval.primary')).not.toBeNull();
    expect(hints()).toEqual([]);

    shortcuts.switchOn();
    flushSync();
    expect(hints()).toEqual(['A', 'D']);
    press('a');
    window.removeEventListener('keydown', listener);
    expect(decisions()).toEqual([{ type: 'decide', decision: { id: 'r1', approve: true } }]);
  });
});
