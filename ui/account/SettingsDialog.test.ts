import { cleanup, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import SettingsDialog from './SettingsDialog.svelte';
import { connectedClient } from '../bridge/fixtures';
import { FakeAuth, FakeUpdates } from './fakes.svelte';
import { RemoteControlChoice } from './remoteControl.svelte';
import { inAccount, MemoryStorage } from './testing';
import { SINGLE_KEYS_OFF_KEY, SingleKeyShortcuts } from '../bridge/singleKeyShortcuts.svelte';
import { appConfig } from '../shell/config';
import { relayReadout, RELAY_SWITCHED_OFF, RELAY_WAITING, RELAY_WITHHELD } from './settings';

const RELAY = appConfig.relayUrl;

function setup({
  link = true,
  auth = new FakeAuth(),
  clipboard = 'works' as 'works' | 'refuses',
  url = 'ws://127.0.0.1:7878',
  switchedOff = false,
  shortcuts = new SingleKeyShortcuts(null),
} = {}) {
  const bridge = connectedClient(url);
  if (!link) {
    bridge.latest().serverClose();
    flushSync();
  }
  const writes: string[] = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText: async (text: string) => {
        if (clipboard === 'refuses') throw new DOMException('Write permission denied.', 'NotAllowedError');
        writes.push(text);
      },
    },
  });
  const updates = new FakeUpdates();
  const remote = new RemoteControlChoice(null);
  if (switchedOff) remote.switchOff();
  const onclose = vi.fn();
  const view = render(
    SettingsDialog,
    inAccount({ client: bridge.client, auth, updates, remote, shortcuts }, { onclose }),
  );
  const el = view.container;
  const button = (label: string) =>
    [...el.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === label);
  const value = (name: string) => {
    const names = [...el.querySelectorAll('.kv dt')];
    const at = names.findIndex((n) => n.textContent === name);
    return el.querySelectorAll('.kv dd')[at] as HTMLElement;
  };
  const copy = async () => {
    const before = writes.length;
    (button('Copy diagnostics') ?? button('Copied ✓'))!.click();
    // Lets the clipboard's promise settle without moving the clock.
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    if (clipboard === 'works') expect(writes.length).toBe(before + 1);
  };
  const toggle = () => {
    el.querySelector<HTMLInputElement>('.switch input')!.click();
    flushSync();
  };
  return { ...bridge, el, button, value, copy, toggle, writes, updates, remote, onclose, auth };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('SettingsDialog diagnostics', () => {
  test('the six lines of a linked session', async () => {
    const t = setup();
    t.feed({ type: 'hello', sessionId: 'sess-123456789', mode: 'manual' });
    t.devices({ id: 'd1' }, { id: 'd2' });
    t.hit('d1');
    t.feed({ type: 'relayStatus', connected: true });
    await t.copy();
    expect(t.writes[0]).toBe(
      [
        'Vellumcord —',
        'account: ada@example.com',
        'daemon: linked @ ws://127.0.0.1:7878',
        `relay: connected @ ${RELAY}`,
        'session: sess-123456789 · mode: manual · driven: 1',
        'devices: 2',
      ].join('\n'),
    );
  });

  test.each([
    ['no e-mail known', null, null, 'account: —'],
    ['the account e-mail', null, { email: 'bob@example.com' }, 'account: bob@example.com'],
    ['an empty user e-mail', { email: '' }, { email: 'bob@example.com' }, 'account: '],
  ])('account line with %s', async (_case, user, account, line) => {
    const auth = new FakeAuth();
    auth.user = user;
    auth.account = account;
    const t = setup({ auth });
    await t.copy();
    expect(t.writes[0].split('\n')[1]).toBe(line);
  });

  test('with the daemon unreachable: "NO LINK" in the Daemon row and the third line', async () => {
    const t = setup({ link: false });
    expect(t.value('Daemon').querySelector('.pill')!.textContent).toBe('NO LINK');
    expect(t.value('Daemon').querySelector('.pill')!.classList.contains('ok')).toBe(false);
    expect(t.value('Daemon').querySelector('code')!.textContent).toBe('ws://127.0.0.1:7878');
    expect(t.value('Session').textContent).toBe('—');
    await t.copy();
    const lines = t.writes[0].split('\n');
    expect(lines[2]).toBe('daemon: NO LINK @ ws://127.0.0.1:7878');
    expect(lines[4]).toBe('session: — · mode: co-pilot · driven: 0');
  });

  test('a relay error shows after the "off" pill and in the fourth line', async () => {
    const t = setup();
    t.feed({ type: 'relayStatus', connected: false, error: 'relay refused the token' });
    expect(t.value('Relay').textContent?.trim().split(/\s+/).slice(0, 1)).toEqual(['off']);
    expect(t.value('Relay').querySelector('.err')!.textContent).toBe('relay refused the token');
    await t.copy();
    expect(t.writes[0].split('\n')[3]).toBe(`relay: off — relay refused the token @ ${RELAY}`);
  });

  test('two copies within 1500 ms: the label returns 1500 ms after the first', async () => {
    const t = setup();
    await t.copy();
    expect(t.button('Copied ✓')).toBeDefined();
    vi.advanceTimersByTime(1000);
    await t.copy();
    vi.advanceTimersByTime(499);
    flushSync();
    expect(t.button('Copied ✓')).toBeDefined();
    vi.advanceTimersByTime(1);
    flushSync();
    expect(t.button('Copy diagnostics')).toBeDefined();
  });

  test('a refused clipboard leaves the label as it was', async () => {
    const t = setup({ clipboard: 'refuses' });
    await t.copy();
    expect(t.writes).toEqual([]);
    expect(t.button('Copy diagnostics')).toBeDefined();
  });
});

describe('SettingsDialog updates', () => {
  test.each([
    ['idle', null, null],
    ['checking', null, null],
    ['uptodate', "You're on the latest version.", 'note'],
    ['available', 'Update v0.2.0 available — see the banner up top.', 'note ok'],
    ['error', 'The update server could not be reached.', 'note err'],
    ['downloading', null, null],
  ] as const)('status %s shows the note %j', (status, text, classes) => {
    const t = setup();
    t.updates.status = status;
    t.updates.version = '0.2.0';
    t.updates.error = 'The update server could not be reached.';
    flushSync();
    const note = t.el.querySelector('p.note');
    expect(note?.textContent ?? null).toBe(text);
    expect(note?.className.replace(/\s*svelte-\w+/g, '') ?? null).toBe(classes);
    expect(t.button(status === 'checking' ? 'Checking…' : 'Check for updates')).toBeDefined();
  });

  test('"Check for updates" asks for a check that is not silent, also while one runs', () => {
    const t = setup();
    t.button('Check for updates')!.click();
    t.updates.status = 'checking';
    flushSync();
    t.button('Checking…')!.click();
    expect(t.updates.checks).toEqual([false, false]);
  });
});

describe('SettingsDialog remote control', () => {
  const relayMessages = (sent: Record<string, unknown>[]) =>
    sent.filter((m) => m.type === 'enableRelay' || m.type === 'disableRelay');

  const up = { type: 'relayStatus', connected: true } as const;
  const failing = { type: 'relayStatus', connected: false, error: 'relay refused the token' } as const;
  const none = null;
  test.each([
    // switched off before, linked, daemon's relay report → sends, switch and stored choice after
    [false, true, up, [{ type: 'disableRelay' }], false, true],
    [false, true, failing, [{ type: 'disableRelay' }], false, true],
    [false, true, none, [{ type: 'disableRelay' }], false, true],
    [false, false, none, [], false, true],
    [true, true, none, [{ type: 'enableRelay', token: 'token-1', relayUrl: RELAY }], true, false],
    [true, true, failing, [{ type: 'enableRelay', token: 'token-1', relayUrl: RELAY }], true, false],
    [true, false, none, [], true, false],
  ] as const)(
    'switched off %s, linked %s, relay %o: a click sends %o, the switch shows %s',
    (switchedOff, link, report, sends, checkedAfter, offAfter) => {
      const t = setup({ switchedOff, link });
      if (report !== null) t.feed(report);
      const box = t.el.querySelector<HTMLInputElement>('.switch input')!;
      expect(box.checked).toBe(!switchedOff);
      t.toggle();
      expect(relayMessages(t.latest().sentMessages())).toEqual(sends);
      expect(box.checked).toBe(checkedAfter);
      expect(t.remote.off).toBe(offAfter);
    },
  );

  test("the switch shows the operator's choice; the Relay row beside it shows the relay", () => {
    const t = setup();
    const box = t.el.querySelector<HTMLInputElement>('.switch input')!;
    t.feed({ type: 'relayStatus', connected: false, error: 'refused' });
    expect(box.checked).toBe(true);
    expect(t.value('Relay').querySelector('.pill')!.textContent).toBe('off');
    expect(t.value('Relay').querySelector('.err')!.textContent).toBe('refused');
    t.toggle();
    t.feed({ type: 'relayStatus', connected: true });
    expect(box.checked).toBe(false);
    expect(t.value('Relay').querySelector('.pill')!.textContent).toBe('connected');
  });

  test('off while unlinked: nothing is armed, so the next link carries no token', () => {
    const t = setup({ switchedOff: true });
    t.toggle();
    t.latest().serverClose();
    flushSync();
    t.toggle();
    expect(t.remote.off).toBe(true);
    vi.advanceTimersByTime(1500);
    t.latest().open();
    flushSync();
    expect(t.latest().sentTypes()).not.toContain('enableRelay');
  });

  test('without a token switching on keeps the choice and sends nothing', () => {
    const auth = new FakeAuth();
    auth.token = '';
    const t = setup({ auth, switchedOff: true });
    t.toggle();
    expect(relayMessages(t.latest().sentMessages())).toEqual([]);
    expect(t.remote.off).toBe(false);
  });

  test('the backdrop and the close button call onclose', () => {
    const t = setup();
    t.el.querySelector<HTMLButtonElement>('button.scrim')!.click();
    t.el.querySelector<HTMLButtonElement>('button.x')!.click();
    expect(t.onclose).toHaveBeenCalledTimes(2);
    expect(t.el.querySelector('button.scrim')!.getAttribute('aria-label')).toBe('Close settings');
  });
});

describe('SettingsDialog single-key shortcuts', () => {
  test('a switch, on at first start; each click flips it and the kept choice, the relay left alone', () => {
    const storage = new MemoryStorage();
    const t = setup({ shortcuts: new SingleKeyShortcuts(storage) });
    const keys = screen.getByRole('switch', { name: 'Single-key shortcuts (A approves, D denies)' });
    expect(keys.getAttribute('aria-checked')).toBe('true');
    keys.click();
    flushSync();
    expect(keys.getAttribute('aria-checked')).toBe('false');
    expect(storage.json(SINGLE_KEYS_OFF_KEY)).toBe(true);
    expect(t.remote.off).toBe(false);
    expect(t.latest().sentTypes()).not.toContain('disableRelay');
    cleanup();

    setup({ shortcuts: new SingleKeyShortcuts(storage) });
    const restarted = screen.getByRole('switch', { name: 'Single-key shortcuts (A approves, D denies)' });
    expect(restarted.getAttribute('aria-checked')).toBe('false');
    restarted.click();
    flushSync();
    expect(restarted.getAttribute('aria-checked')).toBe('true');
    expect(storage.json(SINGLE_KEYS_OFF_KEY)).toBeUndefined();
  });
});

describe('SettingsDialog relay and daemon rows', () => {
  const on = false;
  const off = true;
  const linked = true;
  const unlinked = false;
  const up = { connected: true };
  const down = { connected: false };
  const failed = { connected: false, error: 'relay refused the token' };
  test.each([
    // choice, link, trust, relay status → pill connected, note, error
    [on, linked, 'vouched', up, true, undefined, undefined],
    [on, linked, 'vouched', down, false, undefined, undefined],
    [on, linked, 'vouched', failed, false, undefined, 'relay refused the token'],
    [on, linked, 'unknown', up, true, undefined, undefined],
    [on, linked, 'unknown', down, false, RELAY_WAITING, undefined],
    [on, linked, 'unknown', failed, false, RELAY_WAITING, 'relay refused the token'],
    [off, linked, 'vouched', up, true, undefined, undefined],
    [off, linked, 'vouched', down, false, RELAY_SWITCHED_OFF, undefined],
    [off, linked, 'vouched', failed, false, RELAY_SWITCHED_OFF, 'relay refused the token'],
    [off, linked, 'unknown', up, true, undefined, undefined],
    [off, linked, 'unknown', down, false, RELAY_SWITCHED_OFF, undefined],
    [on, linked, 'unvouched', up, false, RELAY_WITHHELD, undefined],
    [on, linked, 'unvouched', failed, false, RELAY_WITHHELD, undefined],
    [off, linked, 'unvouched', up, false, RELAY_WITHHELD, undefined],
    [off, linked, 'unvouched', down, false, RELAY_WITHHELD, undefined],
    // Unlinked, nothing is known of a peer: the row says there is no link, as the Daemon row does.
    [on, unlinked, 'unknown', down, false, 'NO LINK', undefined],
    [on, unlinked, 'unknown', failed, false, 'NO LINK', 'relay refused the token'],
    [on, unlinked, 'unknown', up, true, undefined, undefined],
    [off, unlinked, 'unknown', down, false, RELAY_SWITCHED_OFF, undefined],
  ] as const)(
    'switched off %s, linked %s, %s, relay %o: connected %s, note %s, error %s',
    (choiceOff, connectedLink, trust, relay, connected, note, error) => {
      expect(relayReadout(choiceOff, { connected: connectedLink, trust }, relay)).toEqual({
        connected,
        ...(note === undefined ? {} : { note }),
        ...(error === undefined ? {} : { error }),
      });
    },
  );

  test('unlinked: the Daemon row and the Relay row both say NO LINK; linked again to our daemon, no note', () => {
    const t = setup({ link: false });
    expect(t.value('Daemon').querySelector('.pill')!.textContent).toBe('NO LINK');
    expect(t.value('Relay').querySelector('.pill')!.textContent).toBe('off');
    expect(t.value('Relay').querySelector('.rnote')!.textContent).toBe('NO LINK');
    vi.advanceTimersByTime(1500);
    t.latest().open();
    flushSync();
    expect(t.value('Daemon').querySelector('.pill')!.textContent).toBe('linked');
    expect(t.value('Relay').querySelector('.rnote')).toBeNull();
  });

  test("a bridge not vouched for: linked, not this cockpit's daemon, relay off with the token withheld", () => {
    const t = setup({ url: 'ws://bridge.example:7878' });
    t.feed({ type: 'relayStatus', connected: true, error: 'a stranger says so' });
    expect(t.value('Daemon').querySelector('.pill')!.textContent).toBe('linked');
    expect(t.value('Daemon').querySelector('.err')!.textContent).toBe("not this cockpit's daemon");
    expect(t.value('Relay').querySelector('.pill')!.textContent).toBe('off');
    expect(t.value('Relay').querySelector('.err')).toBeNull();
    expect(t.value('Relay').querySelector('.rnote')!.textContent).toBe(RELAY_WITHHELD);
    t.toggle();
    expect(t.latest().sentTypes()).not.toContain('enableRelay');
  });

  test("this cockpit's daemon: linked with no note, and the relay as the daemon reports it", () => {
    const t = setup();
    t.feed({ type: 'relayStatus', connected: true });
    expect(t.value('Daemon').querySelector('.err')).toBeNull();
    expect(t.value('Relay').querySelector('.pill')!.textContent).toBe('connected');
    expect(t.value('Relay').querySelector('.rnote')).toBeNull();
  });
});
