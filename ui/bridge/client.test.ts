import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { BridgeClient, DEFAULT_BRIDGE_URL } from './client.svelte';
import { FakeWebSocket, makeTestClient } from './testing';
import { approval, device, logged, watchAddresses } from './fixtures';

/** A client connected to an opened fake socket. */
function connected() {
  const harness = makeTestClient();
  harness.client.connect();
  harness.latest().open();
  return harness;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('initial state', () => {
  test('an idle client holds the documented initial values and opens nothing', () => {
    const { client, sockets } = makeTestClient();
    expect(client.devices).toEqual([]);
    expect(client.frames.size).toBe(0);
    expect(client.pending).toEqual([]);
    expect(client.log).toEqual([]);
    expect(client.mode).toBe('co-pilot');
    expect(client.connected).toBe(false);
    expect(client.sessionId).toBe('');
    expect(client.flash.size).toBe(0);
    expect(client.actionCount).toBe(0);
    expect(client.chat).toEqual([]);
    expect(client.agentBusy).toBe(false);
    expect(client.relay).toEqual({ connected: false });
    expect('error' in client.relay).toBe(false);
    vi.advanceTimersByTime(10_000);
    expect(sockets()).toHaveLength(0);
  });

  test('connect without an address opens the default bridge', () => {
    const { client, latest } = makeTestClient();
    client.connect();
    expect(latest().url).toBe(DEFAULT_BRIDGE_URL);
    expect(client.url).toBe(DEFAULT_BRIDGE_URL);
  });
});

describe('platform defaults', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  test('a client without injected parts uses the WebSocket, timers and clock in place when it runs', () => {
    FakeWebSocket.reset();
    vi.stubGlobal('WebSocket', FakeWebSocket);
    const client = new BridgeClient();
    client.connect();
    const socket = FakeWebSocket.instances[0];
    expect(socket.url).toBe(DEFAULT_BRIDGE_URL);
    socket.open();
    socket.receive({ type: 'devices', devices: [device('d1')] });
    socket.receive({ type: 'actionLogged', entry: logged('e1') });
    expect(client.flash.get('d1')).toBe(1_000_000);
    vi.advanceTimersByTime(1500);
    expect(socket.sentTypes()).toEqual(['requestDevices', 'captureFrame']);
    client.sendChat('hi');
    expect(client.chat[0].id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    socket.serverClose();
    vi.advanceTimersByTime(1500);
    expect(FakeWebSocket.instances).toHaveLength(2);
    client.dispose();
  });
});

describe('opening', () => {
  test('open sets connected and sends requestDevices first', () => {
    const { client, latest } = makeTestClient();
    client.connect('ws://127.0.0.1:9000');
    expect(latest().url).toBe('ws://127.0.0.1:9000');
    expect(client.connected).toBe(false);
    latest().open();
    expect(client.connected).toBe(true);
    expect(latest().sent).toEqual(['{"type":"requestDevices"}']);
  });

  test('an armed relay is re-sent right after requestDevices on every opening', () => {
    const { client, latest } = connected();
    client.enableRelay('tok', 'wss://relay.example/relay');
    latest().serverClose();
    vi.advanceTimersByTime(1500);
    latest().open();
    expect(latest().sent).toEqual([
      '{"type":"requestDevices"}',
      '{"type":"enableRelay","token":"tok","relayUrl":"wss://relay.example/relay"}',
    ]);
    client.reconnect('ws://127.0.0.1:7879');
    latest().open();
    expect(latest().sentTypes()).toEqual(['requestDevices', 'enableRelay']);
    client.dispose();
    client.connect();
    latest().open();
    expect(latest().sentTypes()).toEqual(['requestDevices', 'enableRelay']);
  });

  test.each(['not a url', 'http://x', 'https://127.0.0.1:7878', 'file:///tmp/sock', ''])(
    'a refused address %j throws to the caller and schedules nothing',
    (url) => {
      const { client, sockets, latest } = connected();
      const before = latest();
      expect(() => client.reconnect(url)).toThrow(`Cannot open the bridge at "${url}": `);
      expect(client.connected).toBe(false);
      // The old socket's late events act no more, and no retry follows.
      before.receive({ type: 'hello', sessionId: 'late', mode: 'manual' });
      before.serverClose();
      vi.advanceTimersByTime(10_000);
      expect(client.sessionId).toBe('');
      expect(sockets()).toEqual([before]);
      // Another address brings the client back.
      client.reconnect('ws://127.0.0.1:7878');
      expect(sockets()).toHaveLength(2);
    },
  );

  test('connect to a refused address throws; another address chosen later brings sockets and frames back', () => {
    const { client, sockets, latest } = makeTestClient();
    expect(() => client.connect('http://x')).toThrow(/Cannot open the bridge at "http:\/\/x"/);
    vi.advanceTimersByTime(10_000);
    expect(sockets()).toHaveLength(0);
    expect(client.connected).toBe(false);
    expect(() => client.connect()).toThrow(/Cannot open the bridge at "http:\/\/x"/);
    client.reconnect('ws://127.0.0.1:7878');
    latest().open();
    latest().receive({ type: 'devices', devices: [device('d1')] });
    vi.advanceTimersByTime(1500);
    expect(latest().sentTypes()).toEqual(['requestDevices', 'captureFrame']);
  });

  test('a constructor that throws is reported with its reason', () => {
    class Refusing extends FakeWebSocket {
      constructor(url: string) {
        super(url);
        throw new Error('too many sockets');
      }
    }
    const client = new BridgeClient({ WebSocket: Refusing });
    expect(() => client.connect('ws://127.0.0.1:1')).toThrow(
      'Cannot open the bridge at "ws://127.0.0.1:1": too many sockets',
    );
  });
});

describe('reconnection', () => {
  test('a bridge that stays down is tried every 1500 ms without growth or limit', () => {
    const { client, sockets, latest } = makeTestClient();
    client.connect();
    for (let attempt = 1; attempt <= 20; attempt++) {
      expect(sockets()).toHaveLength(attempt);
      latest().serverClose(); // refused
      vi.advanceTimersByTime(1499);
      expect(sockets()).toHaveLength(attempt);
      vi.advanceTimersByTime(1);
    }
    expect(client.connected).toBe(false);
  });

  test('a socket the platform fails to make during reconnection is tried again 1500 ms later', () => {
    let made = 0;
    FakeWebSocket.reset();
    const client = new BridgeClient({
      WebSocket: class extends FakeWebSocket {
        constructor(url: string) {
          if (++made === 2) throw new Error('out of sockets');
          super(url);
        }
      },
    });
    client.connect();
    FakeWebSocket.instances[0].open();
    FakeWebSocket.instances[0].serverClose();
    expect(() => vi.advanceTimersByTime(1500)).not.toThrow();
    expect(made).toBe(2);
    vi.advanceTimersByTime(1500);
    expect(made).toBe(3);
    expect(FakeWebSocket.instances).toHaveLength(2);
    FakeWebSocket.instances[1].open();
    expect(client.connected).toBe(true);
    client.dispose();
  });

  test('a drop while connected clears connected and reopens after 1500 ms', () => {
    const { client, sockets, latest } = connected();
    latest().serverClose();
    expect(client.connected).toBe(false);
    vi.advanceTimersByTime(1500);
    expect(sockets()).toHaveLength(2);
    latest().open();
    expect(client.connected).toBe(true);
  });

  test('an error closes the socket and its close leads to the next attempt', () => {
    const { sockets, latest } = connected();
    const first = latest();
    first.fail();
    expect(first.closeCalls).toBe(1);
    first.finishClose();
    vi.advanceTimersByTime(1500);
    expect(sockets()).toHaveLength(2);
  });

  test('after reconnect the old socket is inert: its close schedules nothing, its messages change nothing', () => {
    const { client, sockets, latest } = connected();
    const old = latest();
    client.reconnect('ws://127.0.0.1:7879');
    expect(old.closeCalls).toBe(1);
    const fresh = latest();
    old.open();
    old.receive({ type: 'hello', sessionId: 'old', mode: 'manual' });
    old.serverClose();
    vi.advanceTimersByTime(5000);
    expect(sockets()).toEqual([old, fresh]);
    expect(client.sessionId).toBe('');
    expect(client.connected).toBe(false);
    // Only the new socket's loss leads to a reconnection.
    fresh.open();
    fresh.serverClose();
    vi.advanceTimersByTime(1500);
    expect(sockets()).toHaveLength(3);
    expect(latest().url).toBe('ws://127.0.0.1:7879');
  });

  test('reconnect cancels a pending reconnection', () => {
    const { client, sockets, latest } = connected();
    latest().serverClose();
    vi.advanceTimersByTime(1000);
    client.reconnect('ws://127.0.0.1:7879');
    vi.advanceTimersByTime(5000);
    expect(sockets()).toHaveLength(2);
  });

  test('after dispose nothing reopens; connect starts again with polling 1500 ms later', () => {
    const { client, sockets, latest } = connected();
    latest().receive({ type: 'devices', devices: [device('d1')] });
    const old = latest();
    client.dispose();
    expect(client.connected).toBe(false);
    expect(old.closeCalls).toBe(1);
    old.open();
    old.serverClose();
    vi.advanceTimersByTime(10_000);
    expect(sockets()).toHaveLength(1);
    expect(client.connected).toBe(false);
    expect(old.sentTypes()).toEqual(['requestDevices']);

    client.connect();
    latest().open();
    vi.advanceTimersByTime(1499);
    expect(latest().sentTypes()).toEqual(['requestDevices']);
    vi.advanceTimersByTime(1);
    expect(latest().sentTypes()).toEqual(['requestDevices', 'captureFrame']);
  });

  test('dispose while waiting cancels the pending reconnection', () => {
    const { client, sockets, latest } = connected();
    latest().serverClose();
    client.dispose();
    vi.advanceTimersByTime(10_000);
    expect(sockets()).toHaveLength(1);
  });
});

describe('frame polling', () => {
  test('first tick 1500 ms after connect; each connected tick asks for every device in list order', () => {
    const { latest } = connected();
    latest().receive({ type: 'devices', devices: [device('b'), device('toString'), device('a')] });
    vi.advanceTimersByTime(1499);
    expect(latest().sentTypes()).toEqual(['requestDevices']);
    vi.advanceTimersByTime(1);
    expect(latest().sent.slice(1)).toEqual([
      '{"type":"captureFrame","device":"b"}',
      '{"type":"captureFrame","device":"toString"}',
      '{"type":"captureFrame","device":"a"}',
    ]);
    vi.advanceTimersByTime(1500);
    expect(latest().sent).toHaveLength(7);
  });

  test('ticks run on their own clock and send nothing while disconnected', () => {
    const { client, latest } = makeTestClient();
    client.connect();
    vi.advanceTimersByTime(1000);
    latest().open();
    latest().receive({ type: 'devices', devices: [device('d1')] });
    vi.advanceTimersByTime(500); // 1500 ms after connect, 500 ms after the open
    expect(latest().sentTypes()).toEqual(['requestDevices', 'captureFrame']);
    const first = latest();
    first.serverClose();
    vi.advanceTimersByTime(1500); // a tick at 3000 ms while down; the next socket is made then too
    expect(first.sentTypes()).toEqual(['requestDevices', 'captureFrame']);
    expect(latest()).not.toBe(first);
    expect(latest().sent).toEqual([]);
    latest().open();
    latest().receive({ type: 'devices', devices: [] });
    vi.advanceTimersByTime(1500);
    expect(latest().sentTypes()).toEqual(['requestDevices']);
  });

  test('reconnect leaves the polling running', () => {
    const { client, latest } = connected();
    client.reconnect('ws://127.0.0.1:7879');
    latest().open();
    latest().receive({ type: 'devices', devices: [device('x')] });
    vi.advanceTimersByTime(1500);
    expect(latest().sentTypes()).toEqual(['requestDevices', 'captureFrame']);
  });

  test('a second connect does not start a second polling clock nor keep the old socket', () => {
    const { client, latest, sockets } = connected();
    const first = latest();
    client.connect();
    expect(first.closeCalls).toBe(1);
    first.serverClose();
    latest().open();
    latest().receive({ type: 'devices', devices: [device('x')] });
    vi.advanceTimersByTime(1500);
    expect(latest().sentTypes()).toEqual(['requestDevices', 'captureFrame']);
    expect(sockets()).toHaveLength(2);
  });
});

describe('folding received messages', () => {
  test('each field the client shows is the one its messages folded into', () => {
    const { client, latest } = connected();
    latest().receive({ type: 'hello', sessionId: 's1', mode: 'manual' });
    latest().receive({ type: 'devices', devices: [device('d1'), device('d2')] });
    latest().receive({ type: 'frame', frame: { device: 'd1', image: { format: 'png', base64: 'AA' } } });
    vi.setSystemTime(1_000_500);
    latest().receive({ type: 'actionLogged', entry: logged('e1', { action: { type: 'tap', device: 'd2' } }) });
    latest().receive({ type: 'approvalRequested', approval: approval('a1') });
    latest().receive({ type: 'relayStatus', connected: true });
    latest().receive({ type: 'chatStart', id: 'm1' });
    expect({
      devices: client.devices.map((d) => d.id),
      frames: [...client.frames.keys()],
      frameTimes: [...client.frameTimes],
      pending: client.pending.map((r) => r.id),
      log: client.log.map((e) => e.id),
      mode: client.mode,
      sessionId: client.sessionId,
      flash: [...client.flash],
      actionCount: client.actionCount,
      chat: client.chat.map((m) => m.id),
      agentBusy: client.agentBusy,
      relay: client.relay,
    }).toEqual({
      devices: ['d1', 'd2'],
      frames: ['d1'],
      frameTimes: [['d1', 1_000_000]],
      pending: ['a1'],
      log: ['e1'],
      mode: 'manual',
      sessionId: 's1',
      flash: [['d2', 1_000_500]],
      actionCount: 1,
      chat: ['m1'],
      agentBusy: true,
      relay: { connected: true },
    });
  });

  test('hello sets session and mode, replacing a mode picked while the bridge was down', () => {
    const { client, latest } = makeTestClient();
    client.setMode('auto-pilot');
    client.connect();
    latest().open();
    latest().receive({ type: 'hello', sessionId: 'sess-123456789', mode: 'manual' });
    expect(client.sessionId).toBe('sess-123456789');
    expect(client.mode).toBe('manual');
  });

  test.each([
    ['hello', { type: 'hello', sessionId: 's2', mode: 'turbo' }, 's2'],
    ['hello without a mode', { type: 'hello', sessionId: 's2' }, 's2'],
    ['modeChanged', { type: 'modeChanged', mode: 'Manual' }, 's1'],
  ])('a %s naming an unknown mode leaves the mode and takes the rest', (_case, message, session) => {
    const { client, latest } = connected();
    latest().receive({ type: 'hello', sessionId: 's1', mode: 'manual' });
    latest().receive(message);
    expect([client.sessionId, client.mode]).toEqual([session, 'manual']);
  });

  test('a device with only an id joins the list', () => {
    const { client, latest } = connected();
    latest().receive({ type: 'devices', devices: [device('a'), { id: 'b' }] });
    expect(client.devices).toEqual([device('a'), { id: 'b' }]);
  });

  test('the 301st entry pushes out the oldest; actionCount keeps counting past 300', () => {
    const { client, latest } = connected();
    for (let i = 1; i <= 301; i++) latest().receive({ type: 'actionLogged', entry: logged(`e${i}`) });
    expect(client.log).toHaveLength(300);
    expect(client.log[0].id).toBe('e301');
    expect(client.log[299].id).toBe('e2');
    expect(client.actionCount).toBe(301);
    for (let i = 302; i <= 350; i++) latest().receive({ type: 'actionLogged', entry: logged(`e${i}`) });
    expect(client.log).toHaveLength(300);
    expect(client.actionCount).toBe(350);
    latest().serverClose();
    vi.advanceTimersByTime(1500);
    latest().open();
    expect(client.actionCount).toBe(350);
    client.dispose();
    expect(client.actionCount).toBe(350);
    client.connect();
    client.reconnect('ws://127.0.0.1:7878');
    expect(client.actionCount).toBe(0);
  });

  test('a delta goes to the message with its id, not the last one', () => {
    const { client, latest } = connected();
    latest().receive({ type: 'chatStart', id: 'm1' });
    latest().receive({ type: 'chatDone' });
    client.sendChat('next');
    latest().receive({ type: 'chatDelta', id: 'm1', text: 'late' });
    expect(client.chat.map((m) => m.text)).toEqual(['late', 'next']);
  });

  test('a hello ends a turn of the previous session; an automatic reconnection alone does not', () => {
    const { client, latest } = connected();
    latest().receive({ type: 'chatStart', id: 'm1' });
    latest().serverClose();
    vi.advanceTimersByTime(1500);
    latest().open();
    expect(client.agentBusy).toBe(true);
    latest().receive({ type: 'hello', sessionId: 's2', mode: 'co-pilot' });
    expect(client.agentBusy).toBe(false);
  });
});

describe('invalid messages change nothing', () => {
  function snapshot(client: BridgeClient) {
    return {
      devices: client.devices,
      frames: client.frames,
      pending: client.pending,
      log: client.log,
      mode: client.mode,
      connected: client.connected,
      sessionId: client.sessionId,
      flash: client.flash,
      actionCount: client.actionCount,
      chat: client.chat,
      agentBusy: client.agentBusy,
      relay: client.relay,
    };
  }

  test.each([
    ['not JSON', '{"type":'],
    ['unknown type', '{"type":"bye"}'],
    ['other letter case', '{"type":"chatdone"}'],
    ['frame without frame', '{"type":"frame"}'],
    ['actionLogged without entry', '{"type":"actionLogged"}'],
    ['hello with a numeric session id', '{"type":"hello","sessionId":7,"mode":"manual"}'],
    ['devices with an element without id', '{"type":"devices","devices":[{"name":"x"}]}'],
    [
      'approvalRequested with a bad action',
      '{"type":"approvalRequested","approval":{"id":"a","action":null,"summary":"s"}}',
    ],
    ['chatStart with numeric id', '{"type":"chatStart","id":1}'],
    ['relayStatus with a text connected', '{"type":"relayStatus","connected":"yes"}'],
  ])('%s', (_name, text) => {
    const { client, latest } = connected();
    latest().receive({ type: 'devices', devices: [device('a')] });
    latest().receive({ type: 'chatStart', id: 'm1' });
    latest().receive({ type: 'approvalRequested', approval: approval('a1') });
    const before = snapshot(client);
    latest().receive(text);
    expect(snapshot(client)).toEqual(before);
    for (const [key, value] of Object.entries(before)) expect(snapshot(client)[key as keyof typeof before]).toBe(value);
    expect(client.connected).toBe(true);
  });

  test('a binary message is ignored', () => {
    const { client, latest } = connected();
    latest().receiveData(new ArrayBuffer(4));
    expect(client.log).toEqual([]);
    expect(client.connected).toBe(true);
  });
});

describe('commands', () => {
  test('decide sends the exact decision text and removes the request at once', () => {
    const { client, latest } = connected();
    for (const id of ['a1', 'a2', 'a3']) latest().receive({ type: 'approvalRequested', approval: approval(id) });
    client.decide('a2', true);
    client.decide('a1', false, 'denied in cockpit');
    expect(client.pending.map((r) => r.id)).toEqual(['a3']);
    expect(latest().sent.slice(1)).toEqual([
      '{"type":"decide","decision":{"id":"a2","approve":true}}',
      '{"type":"decide","decision":{"id":"a1","approve":false,"reason":"denied in cockpit"}}',
    ]);
  });

  test.each([
    [true, '{"type":"decide","decision":{"id":"a1","approve":true}}'],
    [false, '{"type":"decide","decision":{"id":"a1","approve":false,"reason":"denied in cockpit"}}'],
  ])('decideOldest(%s) decides the first request', (approve, text) => {
    const { client, latest } = connected();
    latest().receive({ type: 'approvalRequested', approval: approval('a1') });
    latest().receive({ type: 'approvalRequested', approval: approval('a2') });
    client.decideOldest(approve);
    expect(client.pending.map((r) => r.id)).toEqual(['a2']);
    expect(latest().sent.at(-1)).toBe(text);
  });

  test('decideOldest with an empty queue sends nothing', () => {
    const { client, latest } = connected();
    client.decideOldest(true);
    client.decideOldest(false);
    expect(latest().sentTypes()).toEqual(['requestDevices']);
  });

  test('a decision for an id that is not pending is still sent', () => {
    const { client, latest } = connected();
    client.decide('gone', true);
    expect(latest().sent.at(-1)).toBe('{"type":"decide","decision":{"id":"gone","approve":true}}');
  });

  test('setMode shows the mode at once and sends it', () => {
    const { client, latest } = connected();
    client.setMode('manual');
    expect(client.mode).toBe('manual');
    expect(latest().sent.at(-1)).toBe('{"type":"setMode","mode":"manual"}');
  });

  test.each([
    ['  open login \n', ['/src'], '{"type":"chat","text":"open login","paths":["/src"]}'],
    ['\tcheck\tthe button\t', undefined, '{"type":"chat","text":"check\\tthe button","paths":[]}'],
  ])('sendChat(%j) lists and sends the trimmed text', (text, paths, wire) => {
    const { client, latest, uuids } = connected();
    client.sendChat(text, paths);
    expect(latest().sent.at(-1)).toBe(wire);
    const sent = JSON.parse(wire) as { text: string };
    expect(client.chat).toEqual([{ id: uuids[0], role: 'user', text: sent.text, tools: [] }]);
    expect(client.agentBusy).toBe(false);
  });

  test.each(['', '   ', '\n\t \r\n', '\u00a0\u2003'])('sendChat(%j) sends and lists nothing', (text) => {
    const { client, latest } = connected();
    client.sendChat(text, ['/src']);
    expect(client.chat).toEqual([]);
    expect(latest().sentTypes()).toEqual(['requestDevices']);
  });

  test('sendChat copies the paths it was given', () => {
    const { client, latest } = makeTestClient();
    const paths = ['/a'];
    client.connect();
    latest().open();
    client.sendChat('x', paths);
    paths.push('/b');
    expect(latest().sentMessages().at(-1)).toEqual({ type: 'chat', text: 'x', paths: ['/a'] });
  });

  test('enableRelay with an empty token changes nothing, not even the armed relay', () => {
    const { client, latest } = connected();
    client.enableRelay('', 'wss://relay.example/relay');
    expect(latest().sentTypes()).toEqual(['requestDevices']);
    latest().serverClose();
    vi.advanceTimersByTime(1500);
    latest().open();
    expect(latest().sentTypes()).toEqual(['requestDevices']);
  });

  test('enableRelay sends at once and leaves relay to relayStatus', () => {
    const { client, latest } = connected();
    client.enableRelay('tok', 'wss://r/relay');
    expect(latest().sent.at(-1)).toBe('{"type":"enableRelay","token":"tok","relayUrl":"wss://r/relay"}');
    expect(client.relay).toEqual({ connected: false });
  });

  test('enableRelay while disconnected sends nothing but arms the relay for the next open', () => {
    const { client, latest } = makeTestClient();
    client.connect();
    client.enableRelay('tok', 'wss://r/relay');
    expect(latest().sent).toEqual([]);
    latest().open();
    expect(latest().sentTypes()).toEqual(['requestDevices', 'enableRelay']);
  });

  test('disableRelay while disconnected shows the relay off at once and is not undone by the next open', () => {
    const { client, latest } = connected();
    client.enableRelay('tok', 'wss://r/relay');
    latest().receive({ type: 'relayStatus', connected: true });
    latest().serverClose();
    client.disableRelay();
    expect(client.relay).toEqual({ connected: false });
    vi.advanceTimersByTime(1500);
    latest().open();
    expect(latest().sentTypes()).toEqual(['requestDevices']);
  });

  test.each([
    ['never opened', (c: BridgeClient) => c.connect()],
    [
      'disposed',
      (c: BridgeClient) => {
        c.connect();
        c.dispose();
      },
    ],
    ['idle', () => {}],
  ])('commands while %s are dropped; their local change stays', (_name, setUp) => {
    const { client, sockets } = makeTestClient();
    setUp(client);
    client.setMode('manual');
    client.sendChat('hi');
    client.decideOldest(true);
    client.disableRelay();
    expect(client.mode).toBe('manual');
    expect(client.chat).toHaveLength(1);
    for (const socket of sockets()) expect(socket.sent).toEqual([]);
  });
});

describe('what survives a change of connection', () => {
  function filled() {
    const harness = connected();
    const { client, latest } = harness;
    client.enableRelay('tok', 'wss://r/relay');
    latest().receive({ type: 'hello', sessionId: 's1', mode: 'manual' });
    latest().receive({ type: 'devices', devices: [device('d1')] });
    latest().receive({ type: 'frame', frame: { device: 'd1', image: { format: 'png', base64: 'AA' } } });
    latest().receive({ type: 'approvalRequested', approval: approval('a1') });
    latest().receive({ type: 'actionLogged', entry: logged('e1') });
    latest().receive({ type: 'relayStatus', connected: true });
    client.sendChat('hello');
    latest().receive({ type: 'chatStart', id: 'm1' });
    return harness;
  }

  const kept = (client: BridgeClient) => ({
    mode: client.mode,
    chat: client.chat.length,
    agentBusy: client.agentBusy,
    relay: client.relay,
  });
  const deck = (client: BridgeClient) => ({
    devices: client.devices.length,
    frames: client.frames.size,
    frameTimes: client.frameTimes.size,
    pending: client.pending.length,
    log: client.log.length,
    flash: client.flash.size,
    sessionId: client.sessionId,
    actionCount: client.actionCount,
  });
  const full = { devices: 1, frames: 1, frameTimes: 1, pending: 1, log: 1, flash: 1, sessionId: 's1', actionCount: 1 };
  const empty = { devices: 0, frames: 0, frameTimes: 0, pending: 0, log: 0, flash: 0, sessionId: '', actionCount: 0 };
  const always = { mode: 'manual', chat: 2, agentBusy: true, relay: { connected: true } };

  test.each([
    [
      'automatic reconnection',
      (h: ReturnType<typeof filled>) => {
        h.latest().serverClose();
        vi.advanceTimersByTime(1500);
      },
      full,
    ],
    ['reconnect', (h: ReturnType<typeof filled>) => h.client.reconnect('ws://127.0.0.1:7879'), empty],
    ['reconnect to the same address', (h: ReturnType<typeof filled>) => h.client.reconnect(DEFAULT_BRIDGE_URL), empty],
    ['dispose', (h: ReturnType<typeof filled>) => h.client.dispose(), full],
  ])('%s', (_name, change, expectedDeck) => {
    const addresses = watchAddresses();
    const harness = filled();
    const count = harness.sockets().length;
    change(harness);
    expect(harness.client.connected).toBe(false);
    expect(deck(harness.client)).toEqual(expectedDeck);
    // A picture's address lives exactly as long as its frame is kept.
    expect(addresses.live()).toHaveLength(expectedDeck.frames);
    expect(kept(harness.client)).toEqual(always);
    if (_name !== 'dispose') {
      expect(harness.sockets()).toHaveLength(count + 1);
      harness.latest().open();
      expect(harness.latest().sentTypes()).toEqual(['requestDevices', 'enableRelay']);
    }
  });
});

describe('a daemon that reserves clearance for the operator', () => {
  /** Lets the promise of a proof settle (fake timers leave microtasks alone). */
  const settled = async () => {
    for (let i = 0; i < 3; i++) await Promise.resolve();
  };

  function challenged(prove: (url: string, sessionId: string, challenge: string) => Promise<string | null>) {
    const harness = makeTestClient({ prove: vi.fn(prove) });
    harness.client.connect();
    harness.latest().open();
    harness.latest().receive({ type: 'hello', sessionId: 's1', mode: 'co-pilot', operatorChallenge: 'c1' });
    harness.latest().receive({ type: 'approvalRequested', approval: approval('a1') });
    return harness;
  }

  test('the proof of this connection is sent; the operator messages wait for its acceptance, then go in order', async () => {
    const { client, latest } = challenged((url, sessionId, challenge) =>
      Promise.resolve(`proof ${url} ${sessionId} ${challenge}`),
    );
    // Made before the proof is even on its way: held, not lost.
    client.decide('a1', true);
    expect(client.pending).toEqual([]);
    client.setMode('manual');
    await settled();
    latest().receive({ type: 'devices', devices: [device('d1')] });
    client.sendChat('hi');
    client.enableRelay('tok', 'wss://r/relay');
    client.disableRelay();
    vi.advanceTimersByTime(1500);
    // Frames and the device list are no operator's: they never wait.
    expect(latest().sentMessages()).toEqual([
      { type: 'requestDevices' },
      { type: 'operatorProof', proof: `proof ${DEFAULT_BRIDGE_URL} s1 c1` },
      { type: 'captureFrame', device: 'd1' },
    ]);

    latest().receive({ type: 'operatorAccepted' });
    expect(latest().sentTypes().slice(3)).toEqual(['decide', 'setMode', 'chat', 'enableRelay', 'disableRelay']);
    expect(latest().sentMessages()[3]).toEqual({ type: 'decide', decision: { id: 'a1', approve: true } });
    // Once proven, everything goes at once.
    client.decide('a2', false, 'r');
    expect(latest().sentMessages().at(-1)).toEqual({
      type: 'decide',
      decision: { id: 'a2', approve: false, reason: 'r' },
    });
    // The answer is the client's, not the deck's: the deck is as before it.
    expect(client.mode).toBe('manual');
  });

  test.each([
    ['the page has no proof (no shell, or the shell refused)', () => Promise.resolve(null)],
    ['asking for it fails', () => Promise.reject(new Error('refused'))],
    [
      'asking for it throws',
      () => {
        throw new Error('no shell');
      },
    ],
  ])('when %s, held messages go as an observer’s and no proof is sent', async (_name, prove) => {
    const { client, latest } = challenged(prove);
    client.decide('a1', true);
    await settled();
    expect(latest().sentTypes()).toEqual(['requestDevices', 'decide']);
    client.setMode('manual');
    expect(latest().sentTypes()).toEqual(['requestDevices', 'decide', 'setMode']);
  });

  test('held messages belong to their socket; after a challenged hello the next one holds until its own hello', async () => {
    let answer: (proof: string) => void = () => {};
    const { client, latest, sockets } = challenged(
      () =>
        new Promise<string>((resolve) => {
          answer = resolve;
        }),
    );
    client.decide('a1', true);
    const first = latest();
    first.serverClose();
    vi.advanceTimersByTime(1500);
    latest().open();
    // The old socket's proof comes too late: it goes nowhere.
    answer('late');
    await settled();
    client.setMode('manual');
    expect(latest().sentTypes()).toEqual(['requestDevices']);
    // This daemon asks for no proof: what waited goes, and nothing new is sent.
    latest().receive({ type: 'hello', sessionId: 's2', mode: 'co-pilot' });
    expect(latest().sentTypes()).toEqual(['requestDevices', 'setMode']);
    expect(first.sentTypes()).toEqual(['requestDevices']);
    expect(sockets()).toHaveLength(2);
    // And a socket after that one sends at once again, before any hello.
    latest().serverClose();
    vi.advanceTimersByTime(1500);
    latest().open();
    client.setMode('auto-pilot');
    expect(latest().sentTypes()).toEqual(['requestDevices', 'setMode']);
  });

  test('a daemon without a challenge is never asked for a proof, and a stray acceptance changes nothing', () => {
    const prove = vi.fn(() => Promise.resolve('p'));
    const { client, latest } = makeTestClient({ prove });
    client.connect();
    latest().open();
    latest().receive({ type: 'hello', sessionId: 's1', mode: 'co-pilot' });
    latest().receive({ type: 'operatorAccepted' });
    client.decide('a1', true);
    expect(prove).not.toHaveBeenCalled();
    expect(latest().sentTypes()).toEqual(['requestDevices', 'decide']);
  });
});
