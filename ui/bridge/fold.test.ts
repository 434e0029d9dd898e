// The fold names exactly the fields a message changes: a field it names needlessly re-renders every
// view that reads it, one it leaves out keeps a stale value.
import { describe, expect, test } from 'vitest';
import { foldMessage, LOG_LIMIT, type DeckChange, type DeckState, type FoldedMessage } from './fold';
import { countedEntry, device } from './fixtures';
import type { ApprovalRequest, LogEntry } from './protocol';

const NOW = 5_000;

const EMPTY: DeckState = {
  devices: [],
  frames: new Map(),
  frameTimes: new Map(),
  pending: [],
  log: [],
  mode: 'co-pilot',
  sessionId: '',
  flash: new Map(),
  actionCount: 0,
  chat: [],
  agentBusy: false,
  relay: { connected: false },
  lastSessionId: '',
};

const request = (id: string, summary = `request ${id}`): ApprovalRequest => ({
  id,
  action: { type: 'tap', device: 'd1' },
  summary,
});
const screenshotEntry: LogEntry = {
  ...countedEntry('e2', 'd1'),
  gated: false,
  action: { type: 'screenshot', device: 'd1' },
  result: { ok: true, kind: 'image', image: { format: 'png', base64: '' } },
};
const frame = { device: 'd1', picture: { address: 'blob:cockpit://localhost/1', release() {} } };
const streaming: Partial<DeckState> = {
  chat: [{ id: 'm1', role: 'assistant', text: 'Hi', tools: [] }],
  agentBusy: true,
  sessionId: 's1',
  lastSessionId: 's1',
};

const cases: [string, Partial<DeckState>, FoldedMessage, DeckChange][] = [
  [
    'a frame: the frame of its device and when it came',
    {},
    { type: 'frame', frame },
    { frames: new Map([['d1', frame]]), frameTimes: new Map([['d1', NOW]]) },
  ],
  [
    'a device list repeating an id: the first place, the last details',
    {},
    { type: 'devices', devices: [device('a'), device('b'), device('a', { name: 'again' })] },
    { devices: [device('a', { name: 'again' }), device('b')] },
  ],
  ['a mode change', {}, { type: 'modeChanged', mode: 'manual' }, { mode: 'manual' }],
  [
    'a hello of the session already greeted: its turn goes on',
    streaming,
    { type: 'hello', sessionId: 's1', mode: 'auto-pilot' },
    { sessionId: 's1', mode: 'auto-pilot', lastSessionId: 's1' },
  ],
  [
    'a hello of another session ends the turn of the old one',
    streaming,
    { type: 'hello', sessionId: 's2' },
    { sessionId: 's2', agentBusy: false, lastSessionId: 's2' },
  ],
  [
    'a hello with an empty session id keeps the last one remembered',
    streaming,
    { type: 'hello', sessionId: '' },
    { sessionId: '', agentBusy: false },
  ],
  [
    'a request announced again keeps its place',
    { pending: [request('a1'), request('a2')] },
    { type: 'approvalRequested', approval: request('a1', 'again') },
    { pending: [request('a1', 'again'), request('a2')] },
  ],
  [
    'a resolution of an unknown request changes nothing',
    { pending: [request('a1')] },
    { type: 'approvalResolved', id: 'nope' },
    {},
  ],
  [
    'an entry that does not count: the log alone',
    {},
    { type: 'actionLogged', entry: screenshotEntry },
    { log: [screenshotEntry] },
  ],
  [
    'a counted entry: the log, the count and the flash of its device',
    { actionCount: 7 },
    { type: 'actionLogged', entry: countedEntry('e1', 'ghost') },
    { log: [countedEntry('e1', 'ghost')], actionCount: 8, flash: new Map([['ghost', NOW]]) },
  ],
  ['a turn started again under its id changes nothing', streaming, { type: 'chatStart', id: 'm1' }, {}],
  ['a delta for an unknown message changes nothing', streaming, { type: 'chatDelta', id: 'nope', text: 'x' }, {}],
  [
    'an error for an unknown message only ends the turn',
    streaming,
    { type: 'chatError', id: 'nope', message: 'x' },
    { agentBusy: false },
  ],
  [
    'a tool used by the streamed message',
    streaming,
    { type: 'chatToolUse', id: 'm1', tool: 'tap' },
    { chat: [{ id: 'm1', role: 'assistant', text: 'Hi', tools: ['tap'] }] },
  ],
  ['the end of a turn', streaming, { type: 'chatDone' }, { agentBusy: false }],
  [
    'a relay status without an error has none',
    { relay: { connected: false, error: 'old' } },
    { type: 'relayStatus', connected: true },
    { relay: { connected: true } },
  ],
];

describe('foldMessage', () => {
  test.each(cases)('%s', (_, given, message, expected) => {
    const change = foldMessage({ ...EMPTY, ...given }, message, NOW);
    expect(change).toEqual(expected);
    expect(Object.keys(change).sort()).toEqual(Object.keys(expected).sort());
  });

  test('the log keeps its newest entries, an id once, up to its limit', () => {
    const log = Array.from({ length: LOG_LIMIT }, (_, i) => countedEntry(`e${LOG_LIMIT - i}`, 'd1'));
    const change = foldMessage({ ...EMPTY, log }, { type: 'actionLogged', entry: countedEntry('e150', 'd2') }, NOW);
    expect(change.log).toHaveLength(LOG_LIMIT);
    expect(change.log!.filter((e) => e.id === 'e150')).toHaveLength(1);
    expect([change.log![0].action.device, change.log!.at(-1)!.id]).toEqual(['d2', 'e1']);
    const next = foldMessage({ ...EMPTY, log }, { type: 'actionLogged', entry: countedEntry('e301', 'd1') }, NOW);
    expect([next.log!.length, next.log![0].id, next.log!.at(-1)!.id]).toEqual([LOG_LIMIT, 'e301', 'e2']);
  });
});
