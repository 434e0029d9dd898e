import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { LiveDeckState } from './deckState.svelte';
import { showPicture } from './framePicture';
import type { LogEntry, ReceivedMessage, RelayState } from './protocol';
import { approval, device, logged, watchAddresses } from './fixtures';

/** The page's clock as the deck state reads it. */
let clock: number;

function makeDeck() {
  return new LiveDeckState({ now: () => clock, showPicture });
}

beforeEach(() => {
  clock = 1_000_000;
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('folding received messages', () => {
  test('devices replace the list as a whole', () => {
    const deck = makeDeck();
    deck.receive({ type: 'devices', devices: [device('a'), device('b')] });
    deck.receive({ type: 'devices', devices: [device('c')] });
    expect(deck.devices.map((d) => d.id)).toEqual(['c']);
  });

  test('frames are filed by device, replaced per device, kept for unlisted devices', async () => {
    const addresses = watchAddresses();
    const deck = makeDeck();
    deck.receive({ type: 'devices', devices: [device('a')] });
    for (const [id, text] of [
      ['a', 'first'],
      ['__proto__', 'proto'],
      ['toString', 'named'],
      ['a', 'second'],
    ]) {
      deck.receive({ type: 'frame', frame: { device: id, image: { format: 'png', base64: btoa(text) } } });
    }
    expect([...deck.frames.keys()]).toEqual(['a', '__proto__', 'toString']);
    expect(await addresses.read(deck.frames.get('a')?.picture.address)).toEqual({
      type: 'image/png',
      text: 'second',
    });
    expect(deck.frames.get('__proto__')?.device).toBe('__proto__');
    deck.receive({ type: 'devices', devices: [] });
    expect(deck.frames.size).toBe(3);
    // Only the pictures the deck state still keeps hold an address.
    expect(addresses.live().sort()).toEqual([...deck.frames.values()].map((f) => f.picture.address).sort());
  });

  test('modeChanged replaces the mode', () => {
    const deck = makeDeck();
    deck.receive({ type: 'modeChanged', mode: 'auto-pilot' });
    expect(deck.mode).toBe('auto-pilot');
  });

  test('approvals queue oldest first; a resolution removes its id, an unknown id changes nothing', () => {
    const deck = makeDeck();
    for (const id of ['a1', 'a2', 'a3']) deck.receive({ type: 'approvalRequested', approval: approval(id) });
    expect(deck.pending.map((r) => r.id)).toEqual(['a1', 'a2', 'a3']);
    deck.receive({ type: 'approvalResolved', id: 'a1' });
    expect(deck.pending.map((r) => r.id)).toEqual(['a2', 'a3']);
    const before = deck.pending;
    deck.receive({ type: 'approvalResolved', id: 'nope' });
    expect(deck.pending).toBe(before);
  });

  test('a request announced again keeps its place and shows once', () => {
    const deck = makeDeck();
    for (const id of ['a1', 'a2']) deck.receive({ type: 'approvalRequested', approval: approval(id) });
    deck.receive({ type: 'approvalRequested', approval: { ...approval('a1'), summary: 'again' } });
    expect(deck.pending.map((r) => [r.id, r.summary])).toEqual([
      ['a1', 'again'],
      ['a2', 'request a2'],
    ]);
  });

  test('an entry whose id is already logged replaces the older one at the head, and still counts', () => {
    const deck = makeDeck();
    for (const id of ['e1', 'e2', 'e3']) deck.receive({ type: 'actionLogged', entry: logged(id) });
    deck.receive({ type: 'actionLogged', entry: logged('e2', { summary: 'new e2' }) });
    expect(deck.log.map((e) => [e.id, e.summary])).toEqual([
      ['e2', 'new e2'],
      ['e3', 'entry e3'],
      ['e1', 'entry e1'],
    ]);
    expect(deck.actionCount).toBe(4);
  });

  test('actionLogged puts the entry at the head and counts it', () => {
    const deck = makeDeck();
    deck.receive({ type: 'actionLogged', entry: logged('e1') });
    clock = 2_000_000;
    deck.receive({ type: 'actionLogged', entry: logged('e2', { action: { type: 'tap', device: 'd2' } }) });
    expect(deck.log.map((e) => e.id)).toEqual(['e2', 'e1']);
    expect(deck.actionCount).toBe(2);
    expect([...deck.flash]).toEqual([
      ['d1', 1_000_000],
      ['d2', 2_000_000],
    ]);
  });

  test.each([
    ['gated failure', { gated: true, result: { ok: false } }, 1],
    ['ungated ack', { gated: false, result: { ok: true, kind: 'ack' } }, 1],
    [
      'ungated screenshot',
      {
        gated: false,
        action: { type: 'screenshot', device: 'd1' },
        result: { ok: true, kind: 'image', image: { format: 'png', base64: '' } },
      },
      0,
    ],
    ['ungated failure', { gated: false, result: { ok: false, kind: 'ack' } }, 0],
  ] as [string, Partial<LogEntry>, number][])('%s counts %i', (_name, over, count) => {
    const deck = makeDeck();
    deck.receive({ type: 'actionLogged', entry: logged('e', over) });
    expect(deck.log).toHaveLength(1);
    expect(deck.actionCount).toBe(count);
    expect(deck.flash.size).toBe(count);
  });

  test('a counted entry flashes a device that is not listed', () => {
    const deck = makeDeck();
    deck.receive({ type: 'devices', devices: [device('a')] });
    deck.receive({ type: 'actionLogged', entry: logged('e', { action: { type: 'tap', device: 'ghost' } }) });
    expect(deck.flash.get('ghost')).toBe(1_000_000);
  });

  test('a streamed turn: start, deltas, tools, done', () => {
    const deck = makeDeck();
    deck.receive({ type: 'chatStart', id: 'm1' });
    expect(deck.agentBusy).toBe(true);
    expect(deck.chat).toEqual([{ id: 'm1', role: 'assistant', text: '', tools: [] }]);
    deck.receive({ type: 'chatDelta', id: 'm1', text: 'Open' });
    deck.receive({ type: 'chatToolUse', id: 'm1', tool: 'tap' });
    deck.receive({ type: 'chatDelta', id: 'm1', text: 'ing…' });
    deck.receive({ type: 'chatToolUse', id: 'm1', tool: 'screenshot' });
    expect(deck.chat).toEqual([{ id: 'm1', role: 'assistant', text: 'Opening…', tools: ['tap', 'screenshot'] }]);
    deck.receive({ type: 'chatDone' });
    expect(deck.agentBusy).toBe(false);
  });

  test.each([
    ['with text', 'partial', 'partial\n⚠ rate limited'],
    ['empty', '', '\n⚠ rate limited'],
  ])('chatError on a message %s appends a line and ends the turn', (_name, text, expected) => {
    const deck = makeDeck();
    deck.receive({ type: 'chatStart', id: 'm1' });
    if (text) deck.receive({ type: 'chatDelta', id: 'm1', text });
    deck.receive({ type: 'chatError', id: 'm1', message: 'rate limited' });
    expect(deck.chat[0].text).toBe(expected);
    expect(deck.agentBusy).toBe(false);
  });

  test.each<ReceivedMessage>([
    { type: 'chatDelta', id: 'nope', text: 'x' },
    { type: 'chatToolUse', id: 'nope', tool: 'x' },
    { type: 'chatError', id: 'nope', message: 'x' },
  ])('$type for an unknown id changes no message', (message) => {
    const deck = makeDeck();
    deck.receive({ type: 'chatStart', id: 'm1' });
    const before = deck.chat;
    deck.receive(message);
    expect(deck.chat).toBe(before);
    expect(deck.agentBusy).toBe(message.type !== 'chatError');
  });

  test.each<[ReceivedMessage, RelayState]>([
    [{ type: 'relayStatus', connected: true }, { connected: true }],
    [
      { type: 'relayStatus', connected: false, error: 'auth failed' },
      { connected: false, error: 'auth failed' },
    ],
  ])('relayStatus %j', (message, relay) => {
    const deck = makeDeck();
    deck.receive({ type: 'relayStatus', connected: false, error: 'old' });
    deck.receive(message);
    expect(deck.relay).toEqual(relay);
    expect(Object.keys(deck.relay)).toEqual(Object.keys(relay));
  });
});

describe('what outlives the bridge state', () => {
  test('a hello of the session already greeted keeps its turn going, even after the bridge state was forgotten', () => {
    const deck = makeDeck();
    deck.receive({ type: 'hello', sessionId: 's1' });
    deck.receive({ type: 'chatStart', id: 'm1' });
    deck.forgetBridge();
    expect(deck.sessionId).toBe('');
    deck.receive({ type: 'hello', sessionId: 's1' });
    expect([deck.sessionId, deck.agentBusy]).toEqual(['s1', true]);
    deck.receive({ type: 'hello', sessionId: 's2' });
    expect(deck.agentBusy).toBe(false);
  });
});
