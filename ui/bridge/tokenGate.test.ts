import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { tokenMayGoTo } from './tokenGate';
import { makeTestClient } from './testing';

const TOKEN = 'operator-token';
const RELAY = 'wss://relay.example/relay';

/** Every text the client sent that holds the token. */
const tokenSends = (sent: string[]) => sent.filter((text) => text.includes(TOKEN));

describe('who may receive the token', () => {
  const outside = { inShell: false, askShell: () => Promise.reject(new Error('no shell')) };
  test.each([
    ['ws://127.0.0.1:7878', true],
    ['ws://127.0.0.1:40123/bridge', true],
    ['wss://bridge.example/ws', true],
    ['ws://localhost:7878', false],
    ['ws://[::1]:7878', false],
    ['ws://127.0.0.2:7878', false],
    ['ws://bridge.example:7878', false],
    ['ws://user:secret@127.0.0.1:7878', false],
    ['http://127.0.0.1:7878', false],
    ['not an address', false],
  ])('outside the shell, %s: %s', (url, expected) => {
    expect(tokenMayGoTo(url, outside)).toBe(expected);
  });

  test("inside the shell a ws:// address is the shell's to vouch for, asked as the browser reads it", async () => {
    const asked: string[] = [];
    const shell = (answer: boolean | Error) => ({
      inShell: true,
      askShell: (url: string) => {
        asked.push(url);
        return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
      },
    });
    expect(await tokenMayGoTo('ws://127.0.0.1:7878', shell(true))).toBe(true);
    expect(await tokenMayGoTo('ws://127.0.0.1:7878', shell(false))).toBe(false);
    expect(await tokenMayGoTo('ws://localhost:7878', shell(true))).toBe(true);
    expect(await tokenMayGoTo('ws://127.0.0.1:7878', shell(new Error('refused')))).toBe(false);
    expect(asked).toEqual([
      'ws://127.0.0.1:7878/',
      'ws://127.0.0.1:7878/',
      'ws://localhost:7878/',
      'ws://127.0.0.1:7878/',
    ]);
    // A wss:// peer proves itself; the shell is not asked.
    expect(tokenMayGoTo('wss://bridge.example/ws', shell(false))).toBe(true);
    expect(asked).toHaveLength(4);
  });
});

describe('the bridge client sends the token only through the gate', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  /** A client whose every open asks a shell that answers when the test says. */
  function withPendingAnswers() {
    const answers: { url: string; resolve: (vouched: boolean) => void }[] = [];
    const t = makeTestClient({
      vouch: (url) => new Promise<boolean>((resolve) => answers.push({ url, resolve })),
    });
    return { ...t, answers };
  }

  test('after the open the token waits for the answer, then follows "requestDevices"', async () => {
    const t = withPendingAnswers();
    t.client.enableRelay(TOKEN, RELAY);
    t.client.connect('ws://127.0.0.1:7878');
    t.latest().open();
    t.client.enableRelay(TOKEN, RELAY);
    expect(t.latest().sentTypes()).toEqual(['requestDevices']);
    expect(t.client.trust).toBe('unknown');
    t.answers[0].resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.client.trust).toBe('vouched');
    expect(t.latest().sentTypes()).toEqual(['requestDevices', 'enableRelay']);
    t.client.enableRelay(TOKEN, RELAY);
    expect(tokenSends(t.latest().sent)).toHaveLength(2);
  });

  test('a bridge not vouched for links as before but never gets the token, whoever asks for it', async () => {
    const t = withPendingAnswers();
    t.client.connect('ws://127.0.0.1:7878');
    t.latest().open();
    t.answers[0].resolve(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.client.connected).toBe(true);
    expect(t.client.trust).toBe('unvouched');
    // The link rule and the switch both call enableRelay.
    t.client.enableRelay(TOKEN, RELAY);
    t.client.enableRelay(TOKEN, RELAY);
    t.latest().receive({ type: 'devices', devices: [{ id: 'd1' }] });
    vi.advanceTimersByTime(1500);
    expect(t.latest().sentTypes()).toEqual(['requestDevices', 'captureFrame']);
    expect(tokenSends(t.latest().sent)).toEqual([]);
  });

  test('an answer counts only for its own socket and is never reused for the next', async () => {
    const t = withPendingAnswers();
    t.client.enableRelay(TOKEN, RELAY);
    t.client.connect('ws://127.0.0.1:7878');
    const first = t.latest();
    first.open();
    // The link drops before the answer; the next socket opens and asks again.
    first.serverClose();
    vi.advanceTimersByTime(1500);
    const second = t.latest();
    second.open();
    t.answers[0].resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(tokenSends(second.sent)).toEqual([]);
    expect(t.client.trust).toBe('unknown');
    t.answers[1].resolve(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(tokenSends(second.sent)).toEqual([]);

    // Vouched for on one socket, the next one starts unknown and asks again.
    t.client.reconnect('ws://127.0.0.1:7878');
    const third = t.latest();
    third.open();
    t.answers[2].resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(tokenSends(third.sent)).toHaveLength(1);
    t.client.reconnect('ws://127.0.0.1:7879');
    expect(t.client.trust).toBe('unknown');
    t.latest().open();
    expect(tokenSends(t.latest().sent)).toEqual([]);
    expect(t.answers.map((a) => a.url)).toEqual([
      'ws://127.0.0.1:7878',
      'ws://127.0.0.1:7878',
      'ws://127.0.0.1:7878',
      'ws://127.0.0.1:7879',
    ]);
  });

  test('a shell that fails to answer vouches for nothing', async () => {
    const t = makeTestClient({ vouch: () => Promise.reject(new Error('bridge.vouches_for is not allowed')) });
    t.client.enableRelay(TOKEN, RELAY);
    t.client.connect('ws://127.0.0.1:7878');
    t.latest().open();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.client.trust).toBe('unvouched');
    expect(tokenSends(t.latest().sent)).toEqual([]);
  });

  test('outside the shell a project address to another host never gets the token', () => {
    const t = makeTestClient();
    t.client.enableRelay(TOKEN, RELAY);
    t.client.connect('ws://bridge.example:7878');
    t.latest().open();
    t.client.enableRelay(TOKEN, RELAY);
    expect(t.client.trust).toBe('unvouched');
    expect(tokenSends(t.latest().sent)).toEqual([]);
  });
});
