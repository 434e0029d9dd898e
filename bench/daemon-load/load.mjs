// Load on one reference daemon: reading clients poll every device every 1500 ms while turn after
// turn asks for clearance and logs screenshots; one client stops reading. The daemon runs with a
// small per-client bound (--client-queue-bytes), so the stalled client falls behind past it and is
// disconnected; it then reconnects and must be shown every request still waiting and the ones
// settled lately. Prints, each on its own line: the stalled client's queue against the bound, the
// daemon's memory (RSS) before, at its peak, before and after the drop and at the end, the frames
// each reading client got per poll, and what any reading client missed of "approvalRequested",
// "actionLogged" and the chat messages. Exits non-zero when an invariant fails.
//
//   node bench/daemon-load/load.mjs [--seconds 60] [--clients 20] [--devices 8] [--queue-bytes 8388608]
//                                   [--min-frames-per-poll R] [--daemon PATH]
//
// --seconds 0 runs only as many turns as the drop and the reconnection take, plus a few more (the
// daemon's tests run it so, and check counts only). --min-frames-per-poll fails a run where a
// reading client got fewer frames per poll: the soak (scripts/soak.d/daemon-load.sh) asks for it.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = fileURLToPath(new URL('../../', import.meta.url));
// ws is declared by the page's package (ui/package.json), which the build installs.
const WebSocket = createRequire(`${root}ui/package.json`)('ws');

const { values: opts } = parseArgs({
  options: {
    seconds: { type: 'string', default: '60' },
    clients: { type: 'string', default: '20' },
    devices: { type: 'string', default: '8' },
    'queue-bytes': { type: 'string', default: String(8 * 1024 * 1024) },
    'min-frames-per-poll': { type: 'string', default: '0' },
    daemon: { type: 'string', default: `${root}build/dev/bin/vellumcord-daemon` },
  },
});
const SECONDS = Number(opts.seconds);
const CLIENTS = Number(opts.clients); // the stalled one included; a control client comes on top
const DEVICES = Number(opts.devices);
const QUEUE_BYTES = Number(opts['queue-bytes']);
const POLL_MS = 1500;
const TURNS_AFTER_RECONNECT = 3;
const MAX_TURNS = 200; // the stalled client must have been dropped long before
const ATTACH = [
  'attach android',
  'attach ios',
  'open example.com',
  'attach flutter android',
  'attach flutter ios',
  'open example.org',
  'attach android',
  'attach ios',
];
if (!(CLIENTS >= 2 && DEVICES >= 2 && DEVICES <= ATTACH.length && SECONDS >= 0 && QUEUE_BYTES > 0)) {
  console.error('load: --clients must be 2 or more, --devices from 2 to 8, --seconds 0 or more');
  process.exit(2);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
};

// The stalled client answers no ping either: a long ping period leaves its drop to the queue bound,
// which is what this run measures. Simulated web sessions: a browser per session would swamp the
// machine and measure the browser.
const daemon = spawn(
  opts.daemon,
  [
    '--bridge-port',
    '0',
    '--client-queue-bytes',
    String(QUEUE_BYTES),
    '--ping-seconds',
    '3600',
    '--web-driver',
    'simulated',
  ],
  {
    stdio: ['ignore', 'ignore', 'pipe'],
  },
);
let log = '';
// However the run ends (a timeout throws), the daemon goes with it.
process.on('exit', () => daemon.kill('SIGKILL'));
const port = await new Promise((resolve, reject) => {
  daemon.stderr.setEncoding('utf8');
  daemon.stderr.on('data', (chunk) => {
    log += chunk;
    const m = /listening on ws:\/\/127\.0\.0\.1:(\d+)/.exec(log);
    if (m) resolve(Number(m[1]));
  });
  daemon.on('exit', () => reject(new Error(`the daemon ended:\n${log}`)));
});

async function until(what, predicate, ms = 60_000) {
  const deadline = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}\n${log.slice(-2000)}`);
    await sleep(20);
  }
}

// A client records, in arrival order, every message the invariants are about: each
// "approvalRequested", "approvalResolved" and "actionLogged" by its id, each chat message by its
// type, id and text, counting repeats.
function client(name, { paused = false } = {}) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}`, { maxPayload: 256 * 1024 * 1024 });
  const c = { name, ws, frames: 0, hello: false, got: new Map(), order: [], closed: false, devices: [] };
  ws.on('message', (data) => {
    const m = JSON.parse(String(data));
    if (m.type === 'hello') c.hello = true;
    else if (m.type === 'frame') c.frames++;
    else if (m.type === 'devices') c.devices = m.devices.map((d) => d.id);
    const id =
      m.type === 'approvalRequested'
        ? m.approval.id
        : m.type === 'approvalResolved'
          ? m.id
          : m.type === 'actionLogged'
            ? m.entry.id
            : m.type?.startsWith('chat')
              ? `${m.id ?? ''}:${m.text ?? m.tool ?? m.message ?? ''}`
              : null;
    if (id === null) return;
    const key = `${m.type}|${id}`;
    const seen = c.got.get(key) ?? 0;
    c.got.set(key, seen + 1);
    c.order.push(`${key}#${seen + 1}`);
  });
  // A dropped connection may end with a reset; the close that follows is what counts.
  ws.on('error', () => {});
  ws.on('close', () => (c.closed = true));
  c.ready = new Promise((resolve) =>
    ws.on('open', () => {
      ws.send(JSON.stringify({ type: 'requestDevices' }));
      if (paused) ws._socket.pause();
      resolve();
    }),
  );
  return c;
}

const send = (c, m) => c.ws.readyState === WebSocket.OPEN && c.ws.send(JSON.stringify(m));
const keysOf = (c, type) =>
  c.order.filter((k) => k.startsWith(`${type}|`)).map((k) => k.slice(type.length + 1, k.lastIndexOf('#')));
const count = (c, type) => c.order.filter((k) => k.startsWith(`${type}|`)).length;

// The sessions, attached without clearance.
const control = client('control');
await control.ready;
send(control, { type: 'setMode', mode: 'auto-pilot' });
send(control, { type: 'chat', text: ATTACH.slice(0, DEVICES).join('; '), paths: [] });
await until('the sessions', () => count(control, 'chatDone') >= 1 && control.devices.length === DEVICES);
send(control, { type: 'setMode', mode: 'co-pilot' });
const [first, second] = control.devices;

const readers = Array.from({ length: CLIENTS - 1 }, (_, i) => client(`reader-${i + 1}`));
await Promise.all(readers.map((c) => c.ready));
let slow = client('slow', { paused: true });
await slow.ready;
// Connections are numbered in the order the daemon accepted them: the stalled one came last.
await until('the stalled client in the log', () =>
  new RegExp(`client \\d+ connected \\(${CLIENTS + 1} open\\)`).test(log),
);
const slowNumber = Number(new RegExp(`client (\\d+) connected \\(${CLIENTS + 1} open\\)`).exec(log)[1]);
await until('every greeting', () => readers.every((c) => c.hello));
await sleep(500);

// RSS: at its peak while the stalled client held its queue, once it was dropped (at the
// reconnection), at its peak over the whole run, and at the end.
const rss = { before: rssKiB(daemon.pid), peakStalled: 0, afterDrop: 0, peak: 0, end: 0 };
let dropped = null; // the daemon's line about the stalled client
const sampling = setInterval(() => {
  const now = rssKiB(daemon.pid);
  rss.peak = Math.max(rss.peak, now);
  const line = new RegExp(`client ${slowNumber} dropped: .*`).exec(log);
  if (line && !dropped) dropped = line[0];
  if (!dropped) rss.peakStalled = Math.max(rss.peakStalled, now);
}, 100);
const earlier = new Set(control.got.keys()); // the set-up turn ran before the readers came

const pollers = () => [...readers, slow];
const polling = setInterval(() => {
  for (const c of pollers()) for (const id of control.devices) send(c, { type: 'captureFrame', device: id });
}, POLL_MS);

// The stalled client comes back while a request waits: it must be shown that request, and the
// requests settled lately (the daemon keeps the last 128).
const reconnect = { done: false };
async function reconnectStalled() {
  await until('the stalled client to see its connection closed', () => {
    slow.ws._socket.resume();
    return slow.closed;
  });
  const gone = slow;
  const settled = keysOf(control, 'approvalResolved').slice(-128);
  const waiting = keysOf(control, 'approvalRequested').filter((id) => !control.got.has(`approvalResolved|${id}`));
  slow = client('slow, reconnected');
  await slow.ready;
  await until(
    'the reconnected client to be shown what waits',
    () => count(slow, 'approvalRequested') >= waiting.length && slow.hello,
  );
  await sleep(300);
  Object.assign(reconnect, {
    done: true,
    settled,
    waiting,
    shownSettled: keysOf(slow, 'approvalResolved'),
    shownWaiting: keysOf(slow, 'approvalRequested'),
    readBeforeDrop: gone.frames,
    // From here on the reconnected client reads: everything the control client gets next, it gets too.
    from: new Set(control.got.keys()),
  });
  rss.afterDrop = rssKiB(daemon.pid);
}

// Turn after turn: a tap needing clearance and a screenshot on each of two sessions.
const started = Date.now();
let turns = 0;
let turnsAfterReconnect = 0;
while (turns < MAX_TURNS && (Date.now() - started < SECONDS * 1000 || turnsAfterReconnect < TURNS_AFTER_RECONNECT)) {
  const doneBefore = count(control, 'chatDone');
  send(control, {
    type: 'chat',
    text: `tap Sign in on ${first}; screenshot on ${first}; tap Email on ${second}; screenshot on ${second}`,
    paths: [],
  });
  for (let step = 0; step < 2; step++) {
    await until('a clearance request', () => count(control, 'approvalRequested') > turns * 2 + step);
    if (dropped && !reconnect.done) await reconnectStalled();
    const id = keysOf(control, 'approvalRequested')[turns * 2 + step];
    send(control, { type: 'decide', decision: { id, approve: true } });
  }
  await until('the end of a turn', () => count(control, 'chatDone') > doneBefore);
  turns++;
  if (reconnect.done) turnsAfterReconnect++;
}
const elapsed = (Date.now() - started) / 1000;
clearInterval(polling);
await sleep(3000);
clearInterval(sampling);
rss.end = rssKiB(daemon.pid);

// The stalled client's queue: what waited when it was dropped, against the bound.
const queue =
  dropped && /\((\d+) bytes waiting, (\d+) more would pass the bound of (\d+); most ever waiting (\d+)\)/.exec(dropped);
check(!!dropped, `the stalled client was never dropped in ${turns} turns`);
if (queue) {
  const [waitingBytes, more, bound, most] = queue.slice(1).map(Number);
  console.log(
    `stalled client's queue: ${waitingBytes} bytes waiting when dropped (bound ${bound}, the next message ${more} bytes), at most ${most}`,
  );
  check(bound === QUEUE_BYTES, `the daemon's bound ${bound} is not the one asked for`);
  check(
    most <= bound && waitingBytes + more > bound,
    'the stalled client was dropped without passing the bound, or held more',
  );
}
check(!/dropped: it stopped reading/.test(log.replace(dropped ?? '\0', '')), 'a reading client was dropped too');
check(!/access_token|Bearer /.test(log), 'the log shows a token');

console.log(
  `daemon load: ${CLIENTS} clients (1 stalled) and a control client, ${DEVICES} devices polled every ${POLL_MS} ms, ` +
    `${elapsed.toFixed(0)} s, ${turns} cleared turns`,
);
console.log(
  `daemon RSS (KiB): ${rss.before} before, peak ${rss.peakStalled} while the stalled client was connected, ` +
    `${rss.afterDrop} after its drop, ${rss.end} at the end; peak over the run ${rss.peak}`,
);
// A bound of megabytes shows in the RSS: the daemon must give the dropped client's queue back.
if (QUEUE_BYTES >= 4 * 1024 * 1024)
  check(rss.afterDrop < rss.peakStalled, 'the memory did not come down after the drop');

const asked = ((elapsed * 1000) / POLL_MS) * DEVICES;
const perPoll = readers.map((c) => c.frames / asked);
console.log(
  `frames per poll, reading clients: min ${Math.min(...perPoll).toFixed(2)}, max ${Math.max(...perPoll).toFixed(2)}; ` +
    `stalled client read ${reconnect.readBeforeDrop ?? slow.frames} frames before its drop`,
);
for (const c of readers) check(c.frames > 0, `${c.name} got no frame`);
check(
  Math.min(...perPoll) >= Number(opts['min-frames-per-poll']),
  `a reading client got fewer than ${opts['min-frames-per-poll']} frames per poll`,
);

const wanted = [...control.got.keys()].filter((k) => !earlier.has(k));
const missing = readers.map((c) => wanted.filter((k) => (c.got.get(k) ?? 0) < control.got.get(k)).length);
console.log(
  `messages a reading client missed (approvalRequested, approvalResolved, actionLogged, chat): max ${Math.max(...missing)} of ${wanted.length}`,
);
check(Math.max(...missing) === 0, 'a reading client missed messages');
check(
  wanted.some((k) => k.startsWith('actionLogged')),
  'no action was logged during the run',
);

if (reconnect.done) {
  const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
  console.log(
    `reconnected client: shown ${reconnect.shownWaiting.length} waiting request(s) of ${reconnect.waiting.length}, ` +
      `${reconnect.shownSettled.length} settled of ${reconnect.settled.length}`,
  );
  check(reconnect.waiting.length > 0, 'nothing waited when the stalled client came back');
  check(same(reconnect.shownWaiting, reconnect.waiting), 'the reconnected client was not shown exactly what waits');
  check(
    same(reconnect.shownSettled, reconnect.settled),
    'the reconnected client was not shown what was settled lately',
  );
  const after = [...control.got.keys()].filter((k) => !reconnect.from.has(k));
  const missed = after.filter((k) => !slow.got.has(k)).length;
  console.log(`reconnected client missed ${missed} of ${after.length} messages since it came back`);
  check(after.length > 0 && missed === 0, 'the reconnected client missed messages');
} else {
  check(false, 'the stalled client did not reconnect');
}

for (const c of [control, ...readers, slow]) c.ws.terminate();
daemon.kill('SIGTERM');
if (failures.length) {
  console.log(`FAILED:\n  ${failures.join('\n  ')}\n--- daemon log (end)\n${log.slice(-3000)}`);
  process.exit(1);
}
console.log('load run passed');
process.exit(0);
