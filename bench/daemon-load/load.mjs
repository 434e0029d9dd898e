// Load on one reference daemon: 20 clients polling 8 devices every 1500 ms, one of them reading
// nothing (its socket paused), while a turn after turn asks for clearance. Prints each reading
// client's frame rate against the rate asked for, the daemon's memory (RSS) before and after, and
// whether every reading client got every "approvalRequested", "actionLogged" and chat message.
//
//   node bench/daemon-load/load.mjs [seconds]      (scripts/soak.d/daemon-load.sh runs it)
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../../', import.meta.url));
const WebSocket = createRequire(`${root}ui/package.json`)('ws');
const seconds = Number(process.argv[2] ?? 60);
const CLIENTS = 20;
const POLL_MS = 1500;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

const daemon = spawn(`${root}build/dev/bin/vellumcord-daemon`, ['--bridge-port', '0'], { stdio: ['pipe', 'ignore', 'pipe'] });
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

function client(name, { paused = false } = {}) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}`, { maxPayload: 256 * 1024 * 1024 });
  const c = { name, ws, frames: 0, got: new Map(), closed: false, devices: [] };
  ws.on('message', (data) => {
    const m = JSON.parse(String(data));
    if (m.type === 'frame') c.frames++;
    else if (m.type === 'devices') c.devices = m.devices.map((d) => d.id);
    const key =
      m.type === 'approvalRequested' ? m.approval.id : m.type === 'actionLogged' ? m.entry.id : m.type?.startsWith('chat') ? `${m.type}:${m.id ?? ''}:${m.text ?? ''}` : null;
    if (key !== null) c.got.set(`${m.type}|${key}`, (c.got.get(`${m.type}|${key}`) ?? 0) + 1);
  });
  ws.on('close', () => (c.closed = true));
  c.ready = new Promise((resolve) => ws.on('open', () => {
    ws.send(JSON.stringify({ type: 'requestDevices' }));
    if (paused) ws._socket.pause();
    resolve();
  }));
  return c;
}

const send = (c, m) => c.ws.readyState === 1 && c.ws.send(JSON.stringify(m));
async function until(c, predicate, ms = 60_000) {
  const deadline = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`${c.name}: timed out\n${log.slice(-1500)}`);
    await sleep(50);
  }
}

// Eight sessions, attached without clearance.
const control = client('control');
await control.ready;
send(control, { type: 'setMode', mode: 'auto-pilot' });
const done = () => [...control.got.entries()].filter(([k]) => k.startsWith('chatDone')).reduce((n, [, v]) => n + v, 0);
send(control, {
  type: 'chat',
  text: 'attach android; attach ios; open example.com; attach flutter android; attach flutter ios; open example.org; attach android; attach ios',
  paths: [],
});
await until(control, () => done() >= 1);
await until(control, () => control.devices.length === 8);
send(control, { type: 'setMode', mode: 'co-pilot' });

const readers = Array.from({ length: CLIENTS - 1 }, (_, i) => client(`reader-${i + 1}`));
const slow = client('slow', { paused: true });
await Promise.all([...readers, slow].map((c) => c.ready));
await sleep(500);
const rssBefore = rssKiB(daemon.pid);
const earlier = new Set(control.got.keys()); // the set-up turn ran before the readers came

const polling = setInterval(() => {
  for (const c of [...readers, slow]) for (const id of control.devices) send(c, { type: 'captureFrame', device: id });
}, POLL_MS);

// Turn after turn needing clearance, approved by the control client.
const started = Date.now();
let turns = 0;
let peakRss = rssBefore;
while (Date.now() - started < seconds * 1000) {
  const before = done();
  send(control, { type: 'chat', text: `tap Sign in on android-1; tap Email on ios-2`, paths: [] });
  for (let step = 0; step < 2; step++) {
    await until(control, () => [...control.got.keys()].filter((k) => k.startsWith('approvalRequested')).length > turns * 2 + step);
    const ids = [...control.got.keys()].filter((k) => k.startsWith('approvalRequested')).map((k) => k.split('|')[1]);
    send(control, { type: 'decide', decision: { id: ids[turns * 2 + step], approve: true } });
  }
  await until(control, () => done() > before);
  turns++;
  peakRss = Math.max(peakRss, rssKiB(daemon.pid));
  await sleep(1000);
}
const elapsed = (Date.now() - started) / 1000;
clearInterval(polling);
await sleep(3000);
const rssAfter = rssKiB(daemon.pid);

const asked = (elapsed * 1000 / POLL_MS) * 8;
const rates = readers.map((c) => c.frames / asked);
const wanted = [...control.got.keys()].filter((k) => !earlier.has(k));
const missing = readers.map((c) => wanted.filter((k) => !c.got.has(k)).length);
console.log(`daemon load: ${CLIENTS} clients (1 paused), 8 devices polled every ${POLL_MS} ms, ${elapsed.toFixed(0)} s, ${turns} cleared turns`);
console.log(`frames answered per poll, reading clients: min ${Math.min(...rates).toFixed(2)}, max ${Math.max(...rates).toFixed(2)}`);
console.log(`slow client: ${slow.closed ? 'disconnected' : 'still connected'}, ${slow.frames} frames read`);
console.log(`daemon RSS: ${rssBefore} KiB before, peak ${peakRss} KiB, ${rssAfter} KiB after`);
console.log(`messages a reading client missed (approvalRequested, actionLogged, chat): max ${Math.max(...missing)} of ${wanted.length}`);
for (const c of [control, ...readers, slow]) c.ws.terminate();
daemon.kill('SIGTERM');
process.exit(Math.max(...missing) === 0 && Math.min(...rates) > 0.5 ? 0 : 1);
