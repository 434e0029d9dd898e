// The two local servers of the deck-frames benchmark: a static file server for the built page and
// the bare page, and a fake bridge that speaks the daemon's side of the bridge with eight devices
// and real JPEG captures. Both listen on free loopback ports.
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
};

function listen(server, port = 0) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
}

// The page's frame polling is a 1500 ms interval timer; the lateness of each of its ticks, seen here
// as the arrival of a burst of capture requests, is a lag probe that needs nothing inside the page
// and reads the same in every engine. A tick is the first request after a quiet 500 ms.
export function pollTicks(periodMs = 1500) {
  const arrivals = [];
  let last = -Infinity;
  return {
    request(now = performance.now()) {
      if (now - last > 500) arrivals.push(now);
      last = now;
    },
    reset: () => void (arrivals.length = 0),
    // Lateness of each tick: how much longer than a period it came after the one before.
    lateness: () => arrivals.slice(1).map((t, i) => Math.max(0, t - arrivals[i] - periodMs)),
  };
}

export function lagSummary(lateness) {
  const sorted = [...lateness].sort((a, b) => a - b);
  const at = (q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN);
  return {
    samples: sorted.length,
    median: at(0.5),
    p95: at(0.95),
    max: sorted.length ? sorted[sorted.length - 1] : NaN,
    over50: sorted.filter((x) => x > 50).length,
  };
}

// `routes` maps exact paths to files; everything else comes from `root`, with "/" as index.html.
export async function startStatic(root, routes = {}) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = routes[path];
    if (!file) {
      const rel = normalize(path === '/' ? '/index.html' : path);
      if (rel.includes('..')) return void res.writeHead(403).end();
      file = join(root, rel);
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error('not a file');
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
        'cache-control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
    }
  });
  const port = await listen(server);
  return { port, close: () => new Promise((r) => server.close(r)) };
}

// --- WebSocket framing (RFC 6455), just what the bridge needs: text, close, ping. -----------------

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

function frameHeader(opcode, length) {
  if (length < 126) return Buffer.from([0x80 | opcode, length]);
  if (length < 65536) {
    const h = Buffer.alloc(4);
    h[0] = 0x80 | opcode;
    h[1] = 126;
    h.writeUInt16BE(length, 2);
    return h;
  }
  const h = Buffer.alloc(10);
  h[0] = 0x80 | opcode;
  h[1] = 127;
  h.writeBigUInt64BE(BigInt(length), 2);
  return h;
}

class Peer {
  constructor(socket, onText) {
    this.socket = socket;
    this.onText = onText;
    this.buffer = Buffer.alloc(0);
    this.fragments = [];
    this.open = true;
    socket.setNoDelay(true);
    socket.on('data', (chunk) => this.#read(chunk));
    socket.on('close', () => (this.open = false));
    socket.on('error', () => (this.open = false));
  }

  sendText(text) {
    if (!this.open) return false;
    const payload = Buffer.from(text, 'utf8');
    this.socket.write(frameHeader(0x1, payload.length));
    this.socket.write(payload);
    return true;
  }

  close() {
    if (!this.open) return;
    this.open = false;
    this.socket.end(Buffer.from([0x88, 0x00]));
  }

  #read(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      const b = this.buffer;
      if (b.length < 2) return;
      const fin = (b[0] & 0x80) !== 0;
      const opcode = b[0] & 0x0f;
      const masked = (b[1] & 0x80) !== 0;
      let length = b[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (b.length < 4) return;
        length = b.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (b.length < 10) return;
        length = Number(b.readBigUInt64BE(2));
        offset = 10;
      }
      const maskOffset = offset;
      if (masked) offset += 4;
      if (b.length < offset + length) return;
      const payload = Buffer.from(b.subarray(offset, offset + length));
      if (masked) for (let i = 0; i < payload.length; i++) payload[i] ^= b[maskOffset + (i & 3)];
      this.buffer = b.subarray(offset + length);
      if (opcode === 0x8) {
        if (this.open) this.socket.end(Buffer.from([0x88, 0x00]));
        this.open = false;
        return;
      }
      if (opcode === 0x9) {
        this.socket.write(Buffer.concat([frameHeader(0xa, payload.length), payload]));
        continue;
      }
      if (opcode === 0xa) continue;
      this.fragments.push(payload);
      if (fin) {
        const text = Buffer.concat(this.fragments).toString('utf8');
        this.fragments = [];
        this.onText(text);
      }
    }
  }
}

// --- The fake bridge -------------------------------------------------------------------------------

const PLATFORMS = ['ios', 'android'];

export function benchDevices(count = 8) {
  return Array.from({ length: count }, (_, i) => ({
    id: `dev-${i + 1}`,
    name: `${i % 2 ? 'Pixel' : 'iPhone'} bench ${i + 1}`,
    platform: PLATFORMS[i % 2],
    flutter: false,
    viewport: { width: 390, height: 844 },
    devicePixelRatio: 3,
  }));
}

// `pictures` is a list of base64 texts; device d's n-th frame is picture (d * stride + n) mod count,
// so each device shows a different picture at every tick and no two devices share one.
export async function startBridge(pictures, devices = benchDevices(), port = 0) {
  const stride = Math.max(1, Math.floor(pictures.length / devices.length));
  const index = new Map(devices.map((d, i) => [d.id, i]));
  const sequence = new Map(devices.map((d) => [d.id, 0]));
  const peers = new Set();
  const stats = { framesSent: 0, bytesSent: 0, captureRequests: 0, connections: 0 };
  // While held, capture requests go unanswered (a page's backlog can drain).
  const control = { held: false };
  const ticks = pollTicks();

  const server = createServer((req, res) => res.writeHead(426).end());
  server.on('upgrade', (req, socket) => {
    const key = req.headers['sec-websocket-key'];
    if (!key) return void socket.destroy();
    const accept = createHash('sha1')
      .update(key + GUID)
      .digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    stats.connections++;
    const sessionId = createHash('sha1').update(`${key}${Date.now()}`).digest('hex').slice(0, 24);
    const peer = new Peer(socket, (text) => {
      let msg;
      try {
        msg = JSON.parse(text);
      } catch {
        return;
      }
      if (msg?.type === 'captureFrame') ticks.request();
      if (msg?.type === 'requestDevices') {
        peer.sendText(JSON.stringify({ type: 'devices', devices }));
      } else if (msg?.type === 'captureFrame' && index.has(msg.device) && !control.held) {
        stats.captureRequests++;
        const n = sequence.get(msg.device);
        sequence.set(msg.device, n + 1);
        const base64 = pictures[(index.get(msg.device) * stride + n) % pictures.length];
        const reply =
          '{"type":"frame","frame":{"device":' +
          JSON.stringify(msg.device) +
          ',"image":{"format":"jpeg","base64":"' +
          base64 +
          '"}}}';
        if (peer.sendText(reply)) {
          stats.framesSent++;
          stats.bytesSent += reply.length;
        }
      }
    });
    peers.add(peer);
    socket.on('close', () => peers.delete(peer));
    peer.sendText(JSON.stringify({ type: 'hello', sessionId, mode: 'co-pilot' }));
  });

  const bound = await listen(server, port);
  return {
    port: bound,
    stats,
    ticks,
    hold: (held) => (control.held = held),
    close: () =>
      new Promise((r) => {
        for (const p of peers) p.close();
        server.close(r);
        server.closeAllConnections?.();
      }),
  };
}
