// Folds a realistic stream of received bridge texts through the real BridgeClient, fed the way a
// socket feeds it (a message event per text), and compares the time with JSON.parse of the same
// texts alone. Only a few distinct large texts exist; the stream refers to them again and again.

import { randomBytes } from 'node:crypto';
import { makeTestClient, type FakeWebSocket } from '../../ui/bridge/testing';

const COUNT = Number(process.env.BRIDGE_FOLD_COUNT ?? 100_000);
const ROUNDS = Number(process.env.BRIDGE_FOLD_ROUNDS ?? 1);
const FRAME_BYTES = 300_000; // 400 000 characters of Base64
const SHOT_BYTES = 75_000; // 100 000 characters of Base64 in a logged screenshot
const DEVICES = ['web-1', 'android-1', 'ios-1', 'web-2'];

function base64(bytes: number): string {
  return randomBytes(bytes).toString('base64');
}

function frameText(device: string): string {
  return JSON.stringify({ type: 'frame', frame: { device, image: { format: 'jpeg', base64: base64(FRAME_BYTES) } } });
}

function entryText(i: number, shot: string | null): string {
  const kind = shot !== null ? 'image' : 'ack';
  return JSON.stringify({
    type: 'actionLogged',
    entry: {
      id: `e${i}`,
      at: 1_700_000_000_000 + i,
      action: { type: shot !== null ? 'screenshot' : 'tap', device: DEVICES[i % DEVICES.length] },
      gated: i % 5 === 0,
      summary: `tap "Sign in" at (${120 + i}, 640)`,
      durationMs: 40 + (i % 70),
      result: shot !== null ? { ok: true, kind, image: { format: 'png', base64: shot } } : { ok: true, kind },
    },
  });
}

/** The stream: per ten texts four frames, four chat deltas, one logged action and one other message. */
function makeStream(count: number): string[] {
  const frames = DEVICES.map((d) => [frameText(d), frameText(d)]);
  const shot = base64(SHOT_BYTES);
  const entries = Array.from({ length: 64 }, (_, i) => entryText(i, i % 8 === 0 ? shot : null));
  const words = ['Opening ', 'the login ', 'screen; ', 'the button ', 'overflows ', 'at 2× ', 'text scale.\n'];
  const others = (turn: number, k: number): string => {
    switch (k % 6) {
      case 0:
        return JSON.stringify({ type: 'chatToolUse', id: `m${turn}`, tool: 'screenshot' });
      case 1:
        return JSON.stringify({
          type: 'approvalRequested',
          approval: { id: `a${turn}-${k}`, action: { type: 'tap', device: 'web-1' }, summary: 'tap "Delete"' },
        });
      case 2:
        return JSON.stringify({ type: 'approvalResolved', id: `a${turn}-${k - 1}` });
      case 3:
        return JSON.stringify({ type: 'relayStatus', connected: true });
      case 4:
        return JSON.stringify({ type: 'modeChanged', mode: 'co-pilot' });
      default:
        return '{"type":"chatDone"}';
    }
  };
  const stream: string[] = [];
  let turn = 0;
  for (let i = 0; stream.length < count; i++) {
    const block = i % 10; // a new agent turn every 100 texts
    if (block === 0) stream.push(JSON.stringify({ type: 'chatStart', id: `m${++turn}` }));
    else stream.push(others(turn, i));
    for (let d = 0; d < DEVICES.length; d++) stream.push(frames[d][i % 2]);
    for (let w = 0; w < 4; w++)
      stream.push(JSON.stringify({ type: 'chatDelta', id: `m${turn}`, text: words[(i + w) % words.length] }));
    stream.push(entries[i % entries.length]);
  }
  return stream.slice(0, count);
}

/** JSON.parse alone over texts [from, to): the floor. */
function floorChunk(stream: readonly string[], from: number, to: number): number {
  let frames = 0;
  const start = performance.now();
  for (let i = from; i < to; i++) {
    const value = JSON.parse(stream[i]) as { type?: unknown };
    if (value.type === 'frame') frames++;
  }
  const ms = performance.now() - start;
  if (frames < 0) console.log(frames);
  return ms;
}

/** The client's reader and fold over texts [from, to), delivered as message events. */
function foldChunk(socket: FakeWebSocket, stream: readonly string[], from: number, to: number): number {
  const start = performance.now();
  for (let i = from; i < to; i++) socket.receive(stream[i]);
  return performance.now() - start;
}

// A frame's picture is decoded and handed to the engine as the client receives it; that cost is
// the engine's (the deck-frames benchmark measures it in the page), so here a picture's address is
// made without touching its bytes, and what is timed is reading and folding.
let shown = 0;
const showPicture = () => ({ address: `blob:bench/${++shown}`, release() {} });

function startClient() {
  const harness = makeTestClient({ showPicture });
  harness.client.connect('ws://127.0.0.1:7878');
  const socket = harness.latest();
  socket.open();
  socket.receive({
    type: 'devices',
    devices: DEVICES.map((id) => ({
      id,
      name: id,
      platform: 'web',
      flutter: false,
      viewport: { width: 390, height: 844 },
      devicePixelRatio: 3,
    })),
  });
  return { client: harness.client, socket };
}

function collect(): void {
  (globalThis as { gc?: () => void }).gc?.();
}

const stream = makeStream(COUNT);
const bytes = stream.reduce((sum, text) => sum + text.length, 0);
console.log(
  `bridge-fold: ${stream.length} texts, ${(bytes / 1e9).toFixed(2)} G characters per pass, ${ROUNDS} round(s)`,
);

// Warm both paths before timing.
{
  const { client, socket } = startClient();
  floorChunk(stream, 0, Math.min(2000, stream.length));
  foldChunk(socket, stream, 0, Math.min(2000, stream.length));
  client.dispose();
}

// The two sides run side by side in alternating chunks, so a change in the machine's load falls on
// both alike.
const CHUNK = 500;
let floor = 0;
let fold = 0;
for (let round = 0; round < ROUNDS; round++) {
  const { client, socket } = startClient();
  let floorRound = 0;
  let foldRound = 0;
  for (let from = 0; from < stream.length; from += CHUNK) {
    const to = Math.min(from + CHUNK, stream.length);
    collect();
    floorRound += floorChunk(stream, from, to);
    collect();
    foldRound += foldChunk(socket, stream, from, to);
  }
  if (client.frames.size !== DEVICES.length || client.log.length === 0 || client.chat.length === 0) {
    throw new Error('the client did not fold the stream');
  }
  client.dispose();
  console.log(`  round ${round + 1}: JSON.parse ${floorRound.toFixed(0)} ms, BridgeClient ${foldRound.toFixed(0)} ms`);
  floor += floorRound;
  fold += foldRound;
}
console.log(
  `floor (JSON.parse alone): ${floor.toFixed(0)} ms  (${((floor * 1000) / (stream.length * ROUNDS)).toFixed(2)} µs per text)`,
);
console.log(
  `BridgeClient fold:        ${fold.toFixed(0)} ms  (${((fold * 1000) / (stream.length * ROUNDS)).toFixed(2)} µs per text)`,
);
console.log(`ratio fold / floor: ${(fold / floor).toFixed(3)}x  (goal: at most 1.3x)`);
