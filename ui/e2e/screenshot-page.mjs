// Takes a screenshot of the built page (ui/dist) in Debian's Chromium at the
// window size of the cockpit (1240 × 820), to check the look by eye.
//
//   cd ui && npx vite build && node e2e/screenshot-page.mjs [options]
//
//   --out <file>     where to write the PNG (default: dist-screenshot.png)
//   --demo           serve a small stand-in bridge with three device sessions,
//                    pictures, a pending request and a few logged actions
//   --click <text>   click the first button with this text before the shot
//                    (repeatable, e.g. --click Grid)
//   --flash <id>     with --demo: log a driven action on that device just
//                    before the shot, to see its window's ring
//
// The page is served by a static server inside this process and the browser
// is closed before it exits, so nothing is left running.

import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { chromiumFlags } from './support/chromium.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const distDir = resolve(here, '..', 'dist');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const out = resolve(option('--out', 'dist-screenshot.png'));
const demo = args.includes('--demo');
const clicks = args.flatMap((a, i) => (a === '--click' ? [args[i + 1]] : []));
const flashDevice = option('--flash', null);

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

function serveDist() {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url ?? '/', 'http://localhost').pathname;
    const file = normalize(join(distDir, path === '/' ? 'index.html' : path));
    if (!file.startsWith(distDir)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end('not found');
    }
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

// A screen picture drawn as SVG, so the stand-in needs no image library.
function picture(label, hue, width, height) {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}">
    <rect width="100%" height="100%" fill="hsl(${hue} 30% 92%)"/>
    <rect width="100%" height="${Math.round(height * 0.09)}" fill="hsl(${hue} 45% 40%)"/>
    <text x="50%" y="45%" font-family="sans-serif" font-size="${Math.round(width / 14)}" text-anchor="middle"
      fill="hsl(${hue} 40% 25%)">${label}</text></svg>`;
  return { format: 'svg+xml', base64: Buffer.from(svg).toString('base64') };
}

async function serveStandInBridge() {
  const { WebSocketServer } = await import('ws');
  const devices = [
    {
      id: 'web-1',
      name: 'Checkout — localhost:5173',
      platform: 'web',
      flutter: false,
      viewport: { width: 1280, height: 800 },
      devicePixelRatio: 1,
    },
    {
      id: 'emulator-5554',
      name: 'Pixel 8 · Shop',
      platform: 'android',
      flutter: true,
      viewport: { width: 412, height: 915 },
      devicePixelRatio: 2.625,
    },
    {
      id: 'ios-sim-1',
      name: 'iPhone 15 Pro',
      platform: 'ios',
      flutter: false,
      viewport: { width: 393, height: 852 },
      devicePixelRatio: 3,
    },
  ];
  const hues = { 'web-1': 210, 'emulator-5554': 120, 'ios-sim-1': 30 };
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  server.on('connection', (socket) => {
    const send = (message) => socket.send(JSON.stringify(message));
    socket.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.type === 'requestDevices') {
        send({ type: 'hello', sessionId: '3f9c2a71-5d1e-4c4b-9a8e-0b7d2f1c6e55', mode: 'co-pilot' });
        send({ type: 'devices', devices });
        for (const d of devices.slice(0, 2)) {
          send({
            type: 'frame',
            frame: { device: d.id, image: picture(d.name, hues[d.id], d.viewport.width, d.viewport.height) },
          });
        }
        const at = Date.now();
        send({
          type: 'actionLogged',
          entry: {
            id: 'e1',
            at: at - 4000,
            action: { type: 'read_tree', device: 'web-1' },
            gated: false,
            summary: 'Read the page tree',
            durationMs: 84,
            result: { ok: true, kind: 'tree', tree: { mode: 'dom', nodeCount: 412 } },
          },
        });
        send({
          type: 'actionLogged',
          entry: {
            id: 'e2',
            at: at - 1500,
            action: { type: 'tap', device: 'emulator-5554' },
            gated: true,
            summary: 'Tap "Add to cart"',
            durationMs: 231,
            result: { ok: true, kind: 'ack' },
          },
        });
        send({
          type: 'approvalRequested',
          approval: {
            id: 'a1',
            action: { type: 'type_text', device: 'web-1' },
            summary: 'Type the card number into "Card"',
          },
        });
      }
    });
  });
  await new Promise((done) => server.once('listening', done));
  server.hit = (device) => {
    const entry = {
      id: `hit-${Date.now()}`,
      at: Date.now(),
      action: { type: 'tap', device },
      gated: false,
      summary: 'Tap',
      durationMs: 40,
      result: { ok: true, kind: 'ack' },
    };
    for (const socket of server.clients) socket.send(JSON.stringify({ type: 'actionLogged', entry }));
  };
  return server;
}

const server = await serveDist();
const bridge = demo ? await serveStandInBridge() : null;
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: [...chromiumFlags],
});
try {
  const page = await browser.newPage({ viewport: { width: 1240, height: 820 } });
  page.on('console', (m) => m.type() === 'error' && console.error(`[page] ${m.text()}`));
  page.on('pageerror', (e) => console.error(`[page] ${e.message}`));
  const query = bridge ? `?bridge=ws://127.0.0.1:${bridge.address().port}` : '';
  await page.goto(`http://127.0.0.1:${server.address().port}/${query}`);
  await page.evaluate(() => document.fonts.ready);
  if (bridge) await page.locator('article.panel').first().waitFor();
  for (const text of clicks) {
    await page.getByRole('button', { name: text, exact: true }).first().click();
  }
  await page.waitForTimeout(400);
  if (bridge && flashDevice) {
    bridge.hit(flashDevice);
    await page.locator('article.panel.hot').first().waitFor();
    await page.waitForTimeout(120);
  }
  await page.screenshot({ path: out });
  console.log(out);
} finally {
  await browser.close();
  bridge?.close();
  server.close();
}
