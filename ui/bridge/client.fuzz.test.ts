// Long random runs of received texts (valid, mutated and garbage) mixed with operator commands and
// connection changes. Whatever arrives, nothing throws, the log stays within 300 entries, the
// clearance queue holds exactly the ids received and not yet settled, no id shows twice in a list a
// view keys by id, and no list, map or record the client has shown is ever changed in place.
//
// `make test` runs a short version; `make fuzz` sets VELLUMCORD_FUZZ_MESSAGES (one million) and the
// property runs until that many received texts have gone through the client.

import fc from 'fast-check';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { BridgeClient } from './client.svelte';
import { readMessage } from './protocol';
import { makeTestClient, type TestClient } from './testing';

const ids = fc.constantFrom('a', 'b', 'c', '__proto__', 'toString', 'constructor', '');
const text = fc.string({ maxLength: 12 });
const mode = fc.constantFrom('manual', 'co-pilot', 'auto-pilot');
const action = fc.record({ type: fc.constantFrom('tap', 'screenshot', 'waitFor', 'getLayout'), device: ids });
const image = fc.record({ format: fc.constantFrom('png', 'jpeg'), base64: fc.base64String({ maxLength: 16 }) });
const result = fc.oneof(
  fc.record({ ok: fc.constant(true), kind: fc.constantFrom('ack', 'image', 'tree', 'other') }),
  fc.record({ ok: fc.constant(false), error: fc.record({ code: text, message: text }) }),
  fc.record({ ok: fc.constant(true), kind: fc.constant('image'), image }),
);
const deviceInfo = fc.record({
  id: ids,
  name: text,
  platform: fc.constantFrom('android', 'ios', 'web'),
  flutter: fc.boolean(),
  viewport: fc.record({ width: fc.nat(4000), height: fc.nat(4000) }),
  devicePixelRatio: fc.double({ min: 0.5, max: 4, noNaN: true }),
});

const validMessage: fc.Arbitrary<Record<string, unknown>> = fc.oneof(
  fc.record({ type: fc.constant('hello'), sessionId: text, mode }),
  fc.record({ type: fc.constant('devices'), devices: fc.array(deviceInfo, { maxLength: 4 }) }),
  fc.record({ type: fc.constant('frame'), frame: fc.record({ device: ids, image }) }),
  fc.record({ type: fc.constant('modeChanged'), mode }),
  fc.record({ type: fc.constant('approvalRequested'), approval: fc.record({ id: ids, action, summary: text }) }),
  fc.record({ type: fc.constant('approvalResolved'), id: ids }),
  fc.record({
    type: fc.constant('actionLogged'),
    entry: fc.record({
      id: text,
      at: fc.nat(),
      action,
      gated: fc.boolean(),
      summary: text,
      durationMs: fc.nat(),
      result,
    }),
  }),
  fc.record({ type: fc.constant('chatStart'), id: ids }),
  fc.record({ type: fc.constant('chatDelta'), id: ids, text }),
  fc.record({ type: fc.constant('chatToolUse'), id: ids, tool: text }),
  fc.record({ type: fc.constant('chatError'), id: ids, message: text }),
  fc.record({ type: fc.constant('chatDone') }),
  fc.record({ type: fc.constant('relayStatus'), connected: fc.boolean() }),
  fc.record({ type: fc.constant('relayStatus'), connected: fc.boolean(), error: text }),
);

/** A valid message with one member dropped, retyped, or its type re-cased. */
const mutatedMessage = fc
  .tuple(validMessage, fc.nat(), fc.constantFrom('drop', 'null', 'number', 'string', 'array', 'case'))
  .map(([message, pick, how]) => {
    const copy: Record<string, unknown> = JSON.parse(JSON.stringify(message));
    const keys = Object.keys(copy);
    const key = keys[pick % keys.length];
    if (how === 'case') copy.type = String(copy.type).toUpperCase();
    else if (how === 'drop') delete copy[key];
    else copy[key] = how === 'null' ? null : how === 'number' ? 42 : how === 'string' ? 'x' : [];
    return JSON.stringify(copy);
  });

const garbage = fc.oneof(fc.string(), fc.json(), fc.constant('{"type":"frame","frame":'));

type Op =
  | { op: 'receive'; text: string }
  | { op: 'open' | 'drop' | 'fail' | 'dispose' | 'connect' }
  | { op: 'tick'; ms: number }
  | { op: 'reconnect'; url: string }
  | { op: 'decide'; id: string; approve: boolean }
  | { op: 'decideOldest'; approve: boolean }
  | { op: 'setMode'; mode: 'manual' | 'co-pilot' | 'auto-pilot' }
  | { op: 'sendChat'; text: string }
  | { op: 'enableRelay'; token: string }
  | { op: 'disableRelay' };

const operation: fc.Arbitrary<Op> = fc.oneof(
  { weight: 10, arbitrary: validMessage.map((m) => ({ op: 'receive' as const, text: JSON.stringify(m) })) },
  { weight: 4, arbitrary: mutatedMessage.map((text) => ({ op: 'receive' as const, text })) },
  { weight: 2, arbitrary: garbage.map((text) => ({ op: 'receive' as const, text })) },
  {
    weight: 2,
    arbitrary: fc.constantFrom<Op>(
      { op: 'open' },
      { op: 'drop' },
      { op: 'fail' },
      { op: 'dispose' },
      { op: 'connect' },
    ),
  },
  { weight: 2, arbitrary: fc.integer({ min: 1, max: 4000 }).map((ms) => ({ op: 'tick' as const, ms })) },
  {
    weight: 1,
    arbitrary: fc
      .constantFrom('ws://127.0.0.1:7878', 'ws://127.0.0.1:7879', 'not a url')
      .map((url) => ({ op: 'reconnect' as const, url })),
  },
  { weight: 2, arbitrary: fc.record({ op: fc.constant('decide' as const), id: ids, approve: fc.boolean() }) },
  { weight: 2, arbitrary: fc.record({ op: fc.constant('decideOldest' as const), approve: fc.boolean() }) },
  { weight: 1, arbitrary: fc.record({ op: fc.constant('setMode' as const), mode }) },
  { weight: 1, arbitrary: fc.record({ op: fc.constant('sendChat' as const), text }) },
  { weight: 1, arbitrary: fc.record({ op: fc.constant('enableRelay' as const), token: fc.constantFrom('', 'tok') }) },
  { weight: 1, arbitrary: fc.constant<Op>({ op: 'disableRelay' }) },
);

function deepFreeze(value: unknown): void {
  if (typeof value !== 'object' || value === null || Object.isFrozen(value) || value instanceof Map) return;
  Object.freeze(value);
  for (const member of Object.values(value)) deepFreeze(member);
}

/** Freezes every list and record the client shows and remembers every map with its entries. */
class ImmutabilityWatch {
  #maps: [ReadonlyMap<string, unknown>, [string, unknown][]][] = [];
  #seen = new Set<unknown>();

  record(client: BridgeClient): void {
    const values = [client.devices, client.pending, client.log, client.chat, client.relay, client.frames, client.flash];
    for (const value of values) {
      if (this.#seen.has(value)) continue;
      this.#seen.add(value);
      if (value instanceof Map) {
        this.#maps.push([value, [...value.entries()]]);
        for (const member of value.values()) deepFreeze(member);
      } else {
        deepFreeze(value);
      }
    }
  }

  verify(): void {
    for (const [map, entries] of this.#maps) expect([...map.entries()]).toEqual(entries);
  }
}

/** Received texts handed to a client so far, for the figure the long run prints. */
let messagesFuzzed = 0;

function apply(harness: TestClient, step: Op, pendingModel: string[]): string[] {
  const { client } = harness;
  const socket = harness.sockets().at(-1);
  switch (step.op) {
    case 'receive': {
      // A socket delivers messages only once open (a connecting one opens first); one that the
      // client has already closed may still deliver late ones, which must reach nothing.
      if (socket?.readyState === 0) socket.open();
      if (socket === undefined || (socket.readyState !== 1 && socket.readyState !== 2)) return pendingModel;
      const current = socket.readyState === 1 && client.connected;
      socket.receive(step.text);
      messagesFuzzed++;
      const read = current ? readMessage(step.text) : null;
      if (read?.type === 'approvalRequested') {
        return pendingModel.includes(read.approval.id) ? pendingModel : [...pendingModel, read.approval.id];
      }
      if (read?.type === 'approvalResolved') return pendingModel.filter((id) => id !== read.id);
      return pendingModel;
    }
    case 'open':
      if (socket !== undefined && socket.readyState === 0) socket.open();
      return pendingModel;
    case 'drop':
      socket?.serverClose();
      return pendingModel;
    case 'fail':
      socket?.fail();
      socket?.finishClose();
      return pendingModel;
    case 'tick':
      vi.advanceTimersByTime(step.ms);
      return pendingModel;
    case 'dispose':
      client.dispose();
      return pendingModel;
    case 'connect':
      // A refused address stays refused until another one is chosen.
      if (client.url === 'not a url') expect(() => client.connect()).toThrow(/Cannot open the bridge/);
      else client.connect();
      return pendingModel;
    case 'reconnect':
      if (step.url === 'not a url') expect(() => client.reconnect(step.url)).toThrow(/Cannot open the bridge/);
      else client.reconnect(step.url);
      return [];
    case 'decide':
      client.decide(step.id, step.approve);
      return pendingModel.filter((id) => id !== step.id);
    case 'decideOldest':
      client.decideOldest(step.approve);
      return pendingModel.slice(1);
    case 'setMode':
      client.setMode(step.mode);
      return pendingModel;
    case 'sendChat':
      client.sendChat(step.text);
      return pendingModel;
    case 'enableRelay':
      client.enableRelay(step.token, 'wss://relay.example/relay');
      return pendingModel;
    case 'disableRelay':
      client.disableRelay();
      return pendingModel;
  }
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const target = Number(process.env.VELLUMCORD_FUZZ_MESSAGES ?? 0);
// The fake timers replace the clocks too; the figure the long run prints needs the real one.
const realNow = performance.now.bind(performance);

test(
  'random traffic and commands keep the state sound and never change a shown value in place',
  async () => {
    const started = realNow();
    let runs = 0;
    const property = fc.property(fc.array(operation, { minLength: 50, maxLength: 300 }), (steps) => {
      const harness = makeTestClient();
      const { client } = harness;
      const watch = new ImmutabilityWatch();
      client.connect();
      watch.record(client);
      let pendingModel: string[] = [];
      for (const step of steps) {
        pendingModel = apply(harness, step, pendingModel);
        expect(client.log.length).toBeLessThanOrEqual(300);
        // Views key lists by id: no id may show twice in the log or the queue.
        expect(new Set(client.log.map((e) => e.id)).size).toBe(client.log.length);
        expect(client.pending.map((r) => r.id)).toEqual(pendingModel);
        expect(new Set(client.chat.map((m) => m.id)).size).toBe(client.chat.length);
        expect(new Set(client.devices.map((d) => d.id)).size).toBe(client.devices.length);
        expect(['manual', 'co-pilot', 'auto-pilot']).toContain(client.mode);
        watch.record(client);
      }
      watch.verify();
      // Every sent text is one of the seven messages, `type` first.
      for (const socket of harness.sockets()) {
        for (const sent of socket.sent) {
          expect(sent).toMatch(
            /^\{"type":"(requestDevices|enableRelay|disableRelay|chat|decide|setMode|captureFrame)"/,
          );
        }
      }
      client.dispose();
      runs++;
    });
    // The long run goes on in rounds, each with its own seed, until enough texts went through.
    // Between rounds the test runner gets the event loop back (real timers for that moment).
    for (;;) {
      fc.assert(property, { numRuns: 100 });
      if (messagesFuzzed >= target) break;
      vi.useRealTimers();
      await new Promise((resolve) => setImmediate(resolve));
      vi.useFakeTimers();
    }
    if (target > 0) {
      const seconds = ((realNow() - started) / 1000).toFixed(0);
      console.log(`bridge fuzz: ${messagesFuzzed} received texts in ${runs} runs (${seconds} s), every invariant held`);
    }
    // A long property run on a busy machine: the limit only keeps a hung run from blocking the suite.
  },
  target > 0 ? 24 * 3600_000 : 300_000,
);
