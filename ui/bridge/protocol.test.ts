import { describe, expect, test } from 'vitest';
import {
  readMessage,
  writeCaptureFrame,
  writeChat,
  writeDecide,
  writeDisableRelay,
  writeEnableRelay,
  writeMessage,
  writeOperatorProof,
  writeProjectScope,
  writeRequestDevices,
  writeSetMode,
} from './protocol';

const device = {
  id: 'd1',
  name: 'Pixel',
  platform: 'android',
  flutter: false,
  viewport: { width: 412, height: 915 },
  devicePixelRatio: 2.6,
};
const entry = {
  id: 'e1',
  at: 1700000000000,
  action: { type: 'tap', device: 'd1' },
  gated: false,
  summary: 'tap Login',
  durationMs: 12,
  result: { ok: true, kind: 'ack' },
};

const valid: [string, object][] = [
  ['hello', { type: 'hello', sessionId: 's-1', mode: 'manual' }],
  [
    'hello with a challenge',
    { type: 'hello', sessionId: 's-1', mode: 'manual', operatorChallenge: '0123456789abcdef0123456789abcdef' },
  ],
  ['operatorAccepted', { type: 'operatorAccepted' }],
  ['devices', { type: 'devices', devices: [device] }],
  ['empty devices', { type: 'devices', devices: [] }],
  ['frame', { type: 'frame', frame: { device: 'd1', image: { format: 'jpeg', base64: 'AAAA' } } }],
  ['modeChanged', { type: 'modeChanged', mode: 'auto-pilot' }],
  [
    'approvalRequested',
    { type: 'approvalRequested', approval: { id: 'a1', action: { type: 'tap', device: 'd1' }, summary: 'tap' } },
  ],
  ['approvalResolved', { type: 'approvalResolved', id: 'a1' }],
  ['actionLogged', { type: 'actionLogged', entry }],
  [
    'actionLogged, ISO time, no duration',
    { type: 'actionLogged', entry: { ...entry, at: '2024-01-01T00:00:00Z', durationMs: undefined } },
  ],
  [
    'actionLogged, failure without kind',
    { type: 'actionLogged', entry: { ...entry, result: { ok: false, error: { code: 'E', message: 'm' } } } },
  ],
  [
    'actionLogged, unchanged image',
    { type: 'actionLogged', entry: { ...entry, result: { ok: true, kind: 'image', image: { unchanged: true } } } },
  ],
  ['chatStart', { type: 'chatStart', id: 'c1' }],
  ['chatDelta', { type: 'chatDelta', id: 'c1', text: 'hi' }],
  ['chatToolUse', { type: 'chatToolUse', id: 'c1', tool: 'tap' }],
  ['chatError', { type: 'chatError', id: 'c1', message: 'boom' }],
  ['chatDone', { type: 'chatDone' }],
  ['relayStatus', { type: 'relayStatus', connected: true }],
  ['relayStatus with error', { type: 'relayStatus', connected: false, error: 'refused' }],
];

describe('readMessage accepts every received type', () => {
  test.each(valid)('%s', (_name, message) => {
    const read = readMessage(JSON.stringify(message));
    // JSON.stringify drops undefined members, so the round trip is the expected record.
    expect(read).toEqual(JSON.parse(JSON.stringify(message)));
  });

  test('members it does not read are not copied to the top level', () => {
    expect(readMessage('{"type":"chatDone","extra":1}')).toEqual({ type: 'chatDone' });
    expect(readMessage('{"type":"approvalResolved","id":"a","x":[1]}')).toEqual({ type: 'approvalResolved', id: 'a' });
  });

  test('a null relay error counts as absent', () => {
    expect(readMessage('{"type":"relayStatus","connected":true,"error":null}')).toEqual({
      type: 'relayStatus',
      connected: true,
    });
  });

  test.each(['toString', '__proto__', 'constructor', ''])('device id %j is kept as an ordinary text', (id) => {
    const read = readMessage(
      `{"type":"frame","frame":{"device":${JSON.stringify(id)},"image":{"format":"png","base64":""}}}`,
    );
    expect(read?.type === 'frame' && read.frame.device).toBe(id);
  });
});

const invalid: [string, string][] = [
  ['not JSON', '{"type":"chatDone"'],
  ['empty text', ''],
  ['a JSON array', '[{"type":"chatDone"}]'],
  ['a JSON text', '"chatDone"'],
  ['null', 'null'],
  ['no type', '{"id":"a1"}'],
  ['unknown type', '{"type":"goodbye"}'],
  ['type of another case', '{"type":"ChatDone"}'],
  ['type upper-cased', '{"type":"HELLO","sessionId":"s","mode":"manual"}'],
  ['a sent type', '{"type":"requestDevices"}'],
  ['type not a text', '{"type":7}'],
  ['type from the prototype', '{"type":"toString"}'],
  ['hello without sessionId', '{"type":"hello","mode":"manual"}'],
  ['hello with a numeric session id', '{"type":"hello","sessionId":1,"mode":"manual"}'],
  ['devices not a list', '{"type":"devices","devices":{}}'],
  ['devices with an element without id', `{"type":"devices","devices":[${JSON.stringify(device)},{"name":"x"}]}`],
  ['devices with a numeric id', `{"type":"devices","devices":[{"id":7}]}`],
  ['devices with an element not an object', `{"type":"devices","devices":[${JSON.stringify(device)},"d2"]}`],
  ['frame without frame', '{"type":"frame"}'],
  ['frame without image', '{"type":"frame","frame":{"device":"d1"}}'],
  ['frame with numeric base64', '{"type":"frame","frame":{"device":"d1","image":{"format":"png","base64":1}}}'],
  ['frame with numeric device', '{"type":"frame","frame":{"device":1,"image":{"format":"png","base64":""}}}'],
  ['modeChanged with an unknown mode', '{"type":"modeChanged","mode":"turbo"}'],
  ['modeChanged without mode', '{"type":"modeChanged"}'],
  ['approvalRequested without approval', '{"type":"approvalRequested"}'],
  ['approval without action', '{"type":"approvalRequested","approval":{"id":"a","summary":"s"}}'],
  [
    'approval with numeric id',
    '{"type":"approvalRequested","approval":{"id":1,"action":{"type":"t","device":"d"},"summary":"s"}}',
  ],
  ['approvalResolved without id', '{"type":"approvalResolved"}'],
  ['actionLogged without entry', '{"type":"actionLogged"}'],
  ['entry without result', `{"type":"actionLogged","entry":${JSON.stringify({ ...entry, result: undefined })}}`],
  ['entry with a text gated flag', `{"type":"actionLogged","entry":${JSON.stringify({ ...entry, gated: 'true' })}}`],
  ['entry with a boolean time', `{"type":"actionLogged","entry":${JSON.stringify({ ...entry, at: true })}}`],
  [
    'entry without action device',
    `{"type":"actionLogged","entry":${JSON.stringify({ ...entry, action: { type: 'tap' } })}}`,
  ],
  [
    'successful entry without kind',
    `{"type":"actionLogged","entry":${JSON.stringify({ ...entry, result: { ok: true } })}}`,
  ],
  [
    'entry with a text ok',
    `{"type":"actionLogged","entry":${JSON.stringify({ ...entry, result: { ok: 'true', kind: 'ack' } })}}`,
  ],
  ['entry with a text duration', `{"type":"actionLogged","entry":${JSON.stringify({ ...entry, durationMs: '12' })}}`],
  [
    'image result without base64',
    `{"type":"actionLogged","entry":${JSON.stringify({ ...entry, result: { ok: true, kind: 'image', image: { format: 'png' } } })}}`,
  ],
  ['chatStart without id', '{"type":"chatStart"}'],
  ['chatDelta without text', '{"type":"chatDelta","id":"c"}'],
  ['chatDelta with numeric text', '{"type":"chatDelta","id":"c","text":5}'],
  ['chatToolUse without tool', '{"type":"chatToolUse","id":"c"}'],
  ['chatError without message', '{"type":"chatError","id":"c"}'],
  ['relayStatus without connected', '{"type":"relayStatus"}'],
  ['relayStatus with a text connected', '{"type":"relayStatus","connected":"true"}'],
  ['relayStatus with a numeric error', '{"type":"relayStatus","connected":false,"error":3}'],
];

describe('readMessage drops', () => {
  test.each(invalid)('%s', (_name, text) => {
    expect(readMessage(text)).toBeNull();
  });
});

describe('readMessage keeps what it can of a partly malformed message', () => {
  const devicesOf = (text: string) => {
    const m = readMessage(text);
    return m?.type === 'devices' ? m.devices : null;
  };

  test.each([
    ['only an id', { id: 'd2' }, { id: 'd2' }],
    ['no viewport', { ...device, viewport: undefined }, { ...device, viewport: undefined }],
    ['a viewport that is not a record', { ...device, viewport: 'big' }, { ...device, viewport: undefined }],
    ['a text width', { ...device, viewport: { width: '412', height: 915 } }, { ...device, viewport: { height: 915 } }],
    ['no pixel ratio', { ...device, devicePixelRatio: null }, { ...device, devicePixelRatio: undefined }],
    [
      'a text flutter flag and a numeric name',
      { ...device, flutter: 'yes', name: 5 },
      { ...device, flutter: undefined, name: undefined },
    ],
  ])('a device with %s is kept, its wrong members dropped', (_case, sent, kept) => {
    const devices = devicesOf(JSON.stringify({ type: 'devices', devices: [device, sent] }));
    expect(devices).toEqual([device, JSON.parse(JSON.stringify(kept))]);
  });

  test('a hello with an unknown mode keeps its session id and names no mode', () => {
    expect(readMessage('{"type":"hello","sessionId":"s","mode":"Manual"}')).toEqual({ type: 'hello', sessionId: 's' });
  });

  test('a challenge that is not a text is no challenge', () => {
    expect(readMessage('{"type":"hello","sessionId":"s","mode":"manual","operatorChallenge":7}')).toEqual({
      type: 'hello',
      sessionId: 's',
      mode: 'manual',
    });
  });

  test.each([
    ['a list of names', ['projectScope'], ['projectScope']],
    ['an empty list', [], []],
    ['a list with a number in it', ['projectScope', 1], undefined],
    ['a text', 'projectScope', undefined],
  ])('a hello that accepts %s', (_case, accepts, read) => {
    const hello = readMessage(JSON.stringify({ type: 'hello', sessionId: 's', mode: 'manual', accepts }));
    expect(hello).toEqual(
      read === undefined
        ? { type: 'hello', sessionId: 's', mode: 'manual' }
        : { type: 'hello', sessionId: 's', mode: 'manual', accepts: read },
    );
  });
});

describe('writers', () => {
  test.each([
    ['requestDevices', writeRequestDevices(), '{"type":"requestDevices"}'],
    [
      'enableRelay',
      writeEnableRelay('tok', 'wss://relay.example/relay'),
      '{"type":"enableRelay","token":"tok","relayUrl":"wss://relay.example/relay"}',
    ],
    ['disableRelay', writeDisableRelay(), '{"type":"disableRelay"}'],
    [
      'chat',
      writeChat('open login', ['/src', '/docs']),
      '{"type":"chat","text":"open login","paths":["/src","/docs"]}',
    ],
    ['chat without paths', writeChat('hi', []), '{"type":"chat","text":"hi","paths":[]}'],
    [
      'approving decide',
      writeDecide({ id: 'a1', approve: true }),
      '{"type":"decide","decision":{"id":"a1","approve":true}}',
    ],
    [
      'denying decide',
      writeDecide({ id: 'a1', approve: false, reason: 'denied in cockpit' }),
      '{"type":"decide","decision":{"id":"a1","approve":false,"reason":"denied in cockpit"}}',
    ],
    [
      'decide with a reason given first',
      writeDecide({ reason: 'r', approve: false, id: 'a1' }),
      '{"type":"decide","decision":{"id":"a1","approve":false,"reason":"r"}}',
    ],
    ['setMode', writeSetMode('auto-pilot'), '{"type":"setMode","mode":"auto-pilot"}'],
    ['captureFrame', writeCaptureFrame('__proto__'), '{"type":"captureFrame","device":"__proto__"}'],
    ['operatorProof', writeOperatorProof('0af3'), '{"type":"operatorProof","proof":"0af3"}'],
    [
      'projectScope',
      writeProjectScope(['/srv/app', '/srv/terms.pdf']),
      '{"type":"projectScope","paths":["/srv/app","/srv/terms.pdf"]}',
    ],
    ['projectScope without paths', writeProjectScope([]), '{"type":"projectScope","paths":[]}'],
  ])('%s', (_name, written, expected) => {
    expect(written).toBe(expected);
  });

  test('writeMessage keeps the fixed member order whatever order the record has', () => {
    expect(writeMessage({ relayUrl: 'u', token: 't', type: 'enableRelay' })).toBe(
      '{"type":"enableRelay","token":"t","relayUrl":"u"}',
    );
    expect(writeMessage({ paths: [], text: 'x', type: 'chat' })).toBe('{"type":"chat","text":"x","paths":[]}');
    expect(writeMessage({ paths: ['/a'], type: 'projectScope' })).toBe('{"type":"projectScope","paths":["/a"]}');
    expect(writeMessage({ type: 'decide', decision: { id: 'a', approve: true, reason: undefined } })).toBe(
      '{"type":"decide","decision":{"id":"a","approve":true}}',
    );
  });
});
