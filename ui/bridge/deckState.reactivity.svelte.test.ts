// Views re-render through Svelte's signals: an effect reading a field of the deck state re-runs
// exactly when that field is replaced, by a received message or by the operator's own command.
import { flushSync } from 'svelte';
import { expect, test } from 'vitest';
import { LiveDeckState } from './deckState.svelte';
import { approval, device, logged } from './fixtures';

const FIELDS = [
  'devices',
  'frames',
  'frameTimes',
  'pending',
  'log',
  'mode',
  'sessionId',
  'flash',
  'actionCount',
  'chat',
  'agentBusy',
  'relay',
] as const;
type Field = (typeof FIELDS)[number];

/** A deck state holding something in every field: a session, a device with a frame, a turn going on. */
function filled(): LiveDeckState {
  let next = 0;
  const deck = new LiveDeckState({
    now: () => 1_000_000,
    showPicture: () => ({ address: `blob:cockpit://localhost/${++next}`, release() {} }),
  });
  deck.receive({ type: 'hello', sessionId: 's1', mode: 'co-pilot' });
  deck.receive({ type: 'devices', devices: [device('d1')] });
  deck.receive({ type: 'frame', frame: { device: 'd1', image: { format: 'png', base64: 'AA' } } });
  deck.receive({ type: 'actionLogged', entry: logged('e1') });
  deck.receive({ type: 'approvalRequested', approval: approval('a1') });
  deck.receive({ type: 'relayStatus', connected: true });
  deck.receive({ type: 'chatStart', id: 'm1' });
  return deck;
}

const frame = { type: 'frame', frame: { device: 'd1', image: { format: 'png', base64: 'AB' } } } as const;

test.each<[string, (deck: LiveDeckState) => void, Field[]]>([
  ['devices', (d) => d.receive({ type: 'devices', devices: [device('d2')] }), ['devices']],
  ['a frame', (d) => d.receive(frame), ['frames', 'frameTimes']],
  ['a counted entry', (d) => d.receive({ type: 'actionLogged', entry: logged('e2') }), ['log', 'flash', 'actionCount']],
  ['a request', (d) => d.receive({ type: 'approvalRequested', approval: approval('a2') }), ['pending']],
  ['modeChanged', (d) => d.receive({ type: 'modeChanged', mode: 'manual' }), ['mode']],
  [
    'a hello of another session',
    (d) => d.receive({ type: 'hello', sessionId: 's2', mode: 'manual' }),
    ['mode', 'sessionId', 'agentBusy'],
  ],
  ['chatDelta', (d) => d.receive({ type: 'chatDelta', id: 'm1', text: 'x' }), ['chat']],
  ['chatDone', (d) => d.receive({ type: 'chatDone' }), ['agentBusy']],
  ['relayStatus', (d) => d.receive({ type: 'relayStatus', connected: false }), ['relay']],
  ['addChat', (d) => d.addChat({ id: 'u1', role: 'user', text: 'hi', tools: [] }), ['chat']],
  ['withdraw', (d) => d.withdraw('a1'), ['pending']],
  ['withdraw of a request not queued', (d) => d.withdraw('nope'), []],
  ['showMode', (d) => d.showMode('auto-pilot'), ['mode']],
  ['showRelayOff', (d) => d.showRelayOff(), ['relay']],
  [
    'forgetBridge',
    (d) => d.forgetBridge(),
    ['devices', 'frames', 'frameTimes', 'pending', 'log', 'sessionId', 'flash', 'actionCount'],
  ],
])('%s re-runs the effects of exactly the fields it replaces', (_name, change, replaced) => {
  const deck = filled();
  const runs = new Map<Field, number>(FIELDS.map((field) => [field, 0]));
  const stop = $effect.root(() => {
    for (const field of FIELDS) {
      $effect(() => {
        void deck[field];
        runs.set(field, runs.get(field)! + 1);
      });
    }
  });
  flushSync();
  change(deck);
  flushSync();
  expect(FIELDS.filter((field) => runs.get(field)! > 1)).toEqual(replaced);
  stop();
});
