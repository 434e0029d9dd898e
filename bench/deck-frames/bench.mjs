// Deck frames: the main-thread cost of the session deck showing live devices (eight unless told),
// against the floor of a bare page that receives the same frames and only swaps one <img> source
// per device.
//
//   node bench.mjs --dist <built page> --frames <folder of JPEGs> --session <sign-in module> [--only floor|deck] [--devices 8]
//
// The deck sits behind sign-in: the session module (the browser tests' helper, bundled by run.sh)
// seeds tokens from the dev stack into the page before its scripts run.
//
// DECK_BENCH_SECONDS (default 60) sets how long each page is traced.
import { createRequire } from 'node:module';
import { mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { startBridge, startStatic, benchDevices, lagSummary } from './servers.mjs';
import { traceEvents, findMainThread, analyse } from './trace.mjs';
import { rendererPids, threadCpuMs } from './proc.mjs';
import { chromiumFlags } from '../../ui/e2e/support/chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../ui/package.json'));
const { chromium } = require('playwright-core');

const { values: opts } = parseArgs({
  options: {
    dist: { type: 'string' },
    frames: { type: 'string' },
    only: { type: 'string' },
    session: { type: 'string' },
    devices: { type: 'string', default: '8' },
  },
});
const SECONDS = Number(process.env.DECK_BENCH_SECONDS ?? 60);
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const GOAL_TASK_MS = 50;
const GOAL_RATIO = 1.2;
const DEVICES = benchDevices(Number(opts.devices));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function loadPictures(folder) {
  const files = (await readdir(folder)).filter((f) => f.endsWith('.jpg')).sort();
  if (files.length < DEVICES.length) throw new Error(`too few pictures in ${folder}`);
  const bytes = await Promise.all(files.map((f) => readFile(join(folder, f))));
  return {
    base64: bytes.map((b) => b.toString('base64')),
    avgKB: bytes.reduce((s, b) => s + b.length, 0) / bytes.length / 1024,
  };
}

async function readStream(cdp, handle) {
  const parts = [];
  for (;;) {
    const { data, eof, base64Encoded } = await cdp.send('IO.read', { handle, size: 8 << 20 });
    parts.push(base64Encoded ? Buffer.from(data, 'base64').toString('utf8') : data);
    if (eof) break;
  }
  await cdp.send('IO.close', { handle });
  return parts.join('');
}

// Holds the bridge until the page has shown every frame it was sent (its picture count stands
// still for two ticks), so that a page that fell behind on a busy machine is measured on the
// frames it actually handled and the next stretch starts without a backlog.
async function drain(page, bridge) {
  bridge.hold(true);
  let last = -1;
  for (let waited = 0; waited < 90_000; waited += 3000) {
    const now = await page.evaluate(() => window.__pictureChanges);
    if (now === last) break;
    last = now;
    await sleep(3000);
  }
}

// Each page gets a browser of its own with a fresh profile.
async function measure(kind, url, origin, bridge, signIn) {
  const profile = await mkdtemp(join(tmpdir(), 'deck-frames-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1920, height: 1080 },
    deviceScaleFactor: 1,
    // The dev stack speaks TLS with a CA of its own, as in the browser tests.
    ignoreHTTPSErrors: true,
    args: [...chromiumFlags],
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (e) => console.error(`[${kind}] page error: ${e.message}`));
    bridge.hold(false);
    if (kind.startsWith('deck')) await signIn(page);
    // Probes of the deck as it was, each lever undone alone (only on request): "deck-data" shows
    // its pictures as data addresses again (the Base64 decoder refuses, so every frame takes the
    // data-address path); "deck-shadow" pulses its dots with the former box-shadow keyframe.
    if (kind === 'deck-data') {
      await page.addInitScript(() => {
        Uint8Array.prototype.setFromBase64 = () => {
          throw new SyntaxError('probe: data addresses');
        };
      });
    }
    await page.goto(url);
    if (kind === 'deck-shadow') {
      await page.addStyleTag({
        content:
          '@keyframes pulse { 0%, 100% { opacity: 1; box-shadow: 0 0 0 0 currentColor } ' +
          '50% { opacity: .55; box-shadow: 0 0 0 4px transparent } } .pulsing::after { display: none }',
      });
    }
    if (kind.startsWith('deck')) {
      const grid = page.getByRole('button', { name: /^grid$/i });
      await grid.waitFor({ timeout: 30_000 });
      await page.waitForFunction(
        () => [...document.querySelectorAll('button')].some((b) => /^grid$/i.test(b.textContent.trim()) && !b.disabled),
        null,
        { timeout: 30_000 },
      );
      await grid.click();
    }
    // Ready once every device has been sent a picture (the drain below lets them all show).
    const shown = kind.startsWith('deck') ? 'article img' : kind === 'bitmap' ? '#grid canvas' : '#grid img';
    await page
      .waitForFunction(
        ([sel, n]) => {
          const imgs = [...document.querySelectorAll(sel)];
          return imgs.length === n && imgs.every((i) => /^(data|blob):/.test(i.src) || i.dataset.frame);
        },
        [shown, DEVICES.length],
        { timeout: 60_000, polling: 500 },
      )
      .catch((e) => {
        throw new Error(`the ${kind} page never showed ${DEVICES.length} pictures: ${e.message}`);
      });

    // Count the pictures each page really shows: every change of an <img> source (or of the count a
    // canvas of the "bitmap" probe keeps of its pictures).
    await page.evaluate(() => {
      window.__pictureChanges = 0;
      new MutationObserver((records) => {
        for (const r of records)
          if (r.target.tagName === 'IMG' || r.target.tagName === 'CANVAS') window.__pictureChanges++;
      }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['src', 'data-frame'] });
    });
    await drain(page, bridge);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const cats = process.env.DECK_BENCH_CATEGORIES;
    const categories = cats
      ? cats.split(',').filter((c) => c !== 'none')
      : [
          'devtools.timeline',
          'disabled-by-default-devtools.timeline',
          // For digging into where a task's time went; adds overhead, so off by default.
          ...(process.env.DECK_BENCH_EXTRA_CATEGORIES ?? '').split(',').filter(Boolean),
        ];
    const tracing = categories.length > 0;
    const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
    if (tracing) {
      await cdp.send('Tracing.start', {
        transferMode: 'ReturnAsStream',
        streamFormat: 'json',
        traceConfig: { recordMode: 'recordUntilFull', traceBufferSizeInKb: 512 * 1024, includedCategories: categories },
      });
    }
    const loadStart = await load();
    const pids = await rendererPids(profile);
    const cpuBefore = await Promise.all(pids.map((p) => threadCpuMs(p)));
    const before = { ...bridge.stats };
    const shownBefore = await page.evaluate(() => window.__pictureChanges);
    // The lag probe inside the page: a 20 ms timer chain, each run noting how late it came.
    await page.evaluate(() => {
      window.__lateness = [];
      let due = performance.now() + 20;
      const tick = () => {
        const now = performance.now();
        window.__lateness.push(Math.max(0, now - due));
        due = now + 20;
        setTimeout(tick, 20);
      };
      setTimeout(tick, 20);
    });
    bridge.hold(false);
    bridge.ticks.reset();
    await sleep(SECONDS * 1000);
    const pollLag = lagSummary(bridge.ticks.lateness());
    const timerLag = lagSummary(await page.evaluate(() => window.__lateness));
    const after = { ...bridge.stats };
    await drain(page, bridge);
    const cpuAfter = await Promise.all(pids.map((p) => threadCpuMs(p)));
    const { metrics } = await cdp.send('Performance.getMetrics');
    const pictureChanges = (await page.evaluate(() => window.__pictureChanges)) - shownBefore;
    let result = {
      taskCount: NaN,
      wallTotal: NaN,
      cpuTotal: NaN,
      longestWall: NaN,
      longestCpu: NaN,
      over50Wall: NaN,
      over50Cpu: NaN,
      breakdown: [],
      worst: [],
    };
    let text = '';
    let complete = {};
    let thread = null;
    if (tracing) {
      await cdp.send('Tracing.end');
      complete = await done;
      text = await readStream(cdp, complete.stream);
      if (process.env.DECK_BENCH_KEEP_TRACE) await writeFile(join(here, '.cache', `${kind}-trace.json`), text);
      const events = traceEvents(JSON.parse(text));
      thread = findMainThread(events, origin);
      result = analyse(events, thread);
    }
    const cpu = pids.map((p, i) => [p, cpuAfter[i] - cpuBefore[i]]);
    const mainCpu = thread ? cpu.find(([p]) => p === thread.pid) : cpu.sort((a, b) => b[1] - a[1])[0];
    const metric = (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
    const shownNow = await page.locator(shown).count();
    return {
      ...result,
      frames: after.framesSent - before.framesSent,
      captureRequests: after.captureRequests - before.captureRequests,
      heapUsedMB: metric('JSHeapUsedSize') / 1048576,
      heapTotalMB: metric('JSHeapTotalSize') / 1048576,
      domNodes: metric('Nodes'),
      traceMB: text.length / 1048576,
      dataLoss: Boolean(complete.dataLossOccurred),
      windows: shownNow,
      procCpu: mainCpu ? mainCpu[1] : NaN,
      loadStart,
      pictureChanges,
      timerLag,
      pollLag,
    };
  } finally {
    await context.close().catch(() => {});
    await rm(profile, { recursive: true, force: true });
  }
}

const f1 = (x) => (Number.isFinite(x) ? x.toFixed(1) : '—');
const f2 = (x) => (Number.isFinite(x) ? x.toFixed(2) : '—');
const load = () =>
  readFile('/proc/loadavg', 'utf8')
    .then((t) => t.split(' ')[0])
    .catch(() => '?');

// Per-frame figures divide by the frames the page handled: on a busy machine a page may still be
// working through its backlog when the drain gives up.
const handled = (r) => (r.pictureChanges > 0 ? Math.min(r.frames, r.pictureChanges) : r.frames);

function printBreakdown(kind, r) {
  console.log(`${kind}: main-thread CPU self time per frame, by event (top 10)`);
  for (const [name, ms] of r.breakdown.slice(0, 10)) console.log(`  ${f2(ms / handled(r)).padStart(7)} ms  ${name}`);
  console.log(`${kind}: the three longest tasks by CPU time`);
  for (const w of r.worst) {
    console.log(
      `  ${f1(w.cpu)} ms CPU (${f1(w.wall)} ms wall): ` + w.parts.map(([n, ms]) => `${n} ${f1(ms)}`).join(', '),
    );
  }
}

async function main() {
  if (!opts.dist || !opts.frames || !opts.session)
    throw new Error('usage: bench.mjs --dist DIR --frames DIR --session FILE');
  const { seedSession } = await import(pathToFileURL(opts.session).href);
  const pictures = await loadPictures(opts.frames);
  const bridge = await startBridge(pictures.base64, DEVICES);
  const web = await startStatic(opts.dist, { '/__floor.html': join(here, 'floor.html') });
  const origin = `http://127.0.0.1:${web.port}`;
  const bridgeUrl = `ws://127.0.0.1:${bridge.port}`;
  const q = `bridge=${encodeURIComponent(bridgeUrl)}`;

  console.log(
    `deck-frames: ${DEVICES.length} devices, 1170×2532 JPEG frames (${pictures.base64.length} pictures, ` +
      `avg ${f1(pictures.avgKB)} KB), polled every 1500 ms, ${SECONDS} s traced per page, 1920×1080`,
  );
  const results = {};
  try {
    // "blob" (only on request) is the bare page showing blob: addresses instead of data addresses;
    // "bitmap" the bare page handing each picture to a canvas through createImageBitmap.
    const kinds = opts.only ? opts.only.split(',') : ['floor', 'deck'];
    for (const kind of kinds) {
      const url = {
        floor: `${origin}/__floor.html?${q}`,
        blob: `${origin}/__floor.html?${q}&show=blob`,
        bitmap: `${origin}/__floor.html?${q}&show=bitmap`,
        deck: `${origin}/?${q}`,
        'deck-data': `${origin}/?${q}`,
        'deck-shadow': `${origin}/?${q}`,
      }[kind];
      if (!url) throw new Error(`unknown page ${kind}`);
      results[kind] = await measure(kind, url, origin, bridge, seedSession);
    }
  } finally {
    await bridge.close();
    await web.close();
  }

  const { floor, deck } = results;
  const cols = Object.values(results);
  const head = Object.keys(results);
  const row = (label, fn) => console.log(label.padEnd(34) + cols.map((r) => fn(r).padStart(13)).join(''));
  console.log(''.padEnd(34) + head.map((h) => h.padStart(13)).join(''));
  row('frames received', (r) => String(r.frames));
  row('frames handled (pictures shown)', (r) => String(r.pictureChanges));
  row('top-level tasks', (r) => String(r.taskCount));
  row('main-thread CPU per frame (ms)', (r) => f2(r.cpuTotal / handled(r)));
  row('  same, from /proc (ms)', (r) => f2(r.procCpu / handled(r)));
  row('main-thread wall per frame (ms)', (r) => f2(r.wallTotal / handled(r)));
  row('longest task, CPU (ms)', (r) => f1(r.longestCpu));
  row('longest task, wall (ms)', (r) => f1(r.longestWall));
  row('tasks over 50 ms, CPU', (r) => String(r.over50Cpu));
  row('tasks over 50 ms, wall', (r) => String(r.over50Wall));
  row('lag probe, 20 ms timer: max (ms)', (r) => f1(r.timerLag.max));
  row('  its p95 (ms)', (r) => f1(r.timerLag.p95));
  row('  its runs over 50 ms late', (r) => `${r.timerLag.over50}/${r.timerLag.samples}`);
  row('lag probe, poll ticks: max (ms)', (r) => f1(r.pollLag.max));
  row('  ticks over 50 ms late', (r) => `${r.pollLag.over50}/${r.pollLag.samples}`);
  row('JS heap used at end (MB)', (r) => f1(r.heapUsedMB));
  row('DOM nodes at end', (r) => String(r.domNodes));
  row('load average at start', (r) => r.loadStart);
  for (const [k, r] of Object.entries(results)) {
    if (r.dataLoss) console.log(`warning: the ${k} trace lost events (buffer full)`);
    if (r.frames === 0) console.log(`warning: the ${k} page received no frames`);
    if (r.pictureChanges < r.frames)
      console.log(`warning: the ${k} page fell behind: ${r.frames - r.pictureChanges} frames unhandled`);
  }
  if (floor && deck) {
    const ratio = deck.cpuTotal / handled(deck) / (floor.cpuTotal / handled(floor));
    const ratioWall = deck.wallTotal / handled(deck) / (floor.wallTotal / handled(floor));
    console.log(
      `ratio deck/floor, main-thread CPU per frame: ${f2(ratio)}×  (goal ≤ ${GOAL_RATIO}×: ${ratio <= GOAL_RATIO ? 'held' : 'MISSED'}); by wall time ${f2(ratioWall)}×`,
    );
  }
  if (deck) {
    const held = deck.longestCpu <= GOAL_TASK_MS;
    console.log(
      `longest deck task: ${f1(deck.longestCpu)} ms CPU, ${f1(deck.longestWall)} ms wall  (goal ≤ ${GOAL_TASK_MS} ms CPU: ${held ? 'held' : 'MISSED'})`,
    );
  }
  if (deck) {
    const held = deck.timerLag.over50 === 0 && deck.pollLag.over50 === 0;
    console.log(
      `lag probe, deck in Chromium: 20 ms timer max ${f1(deck.timerLag.max)} ms, ${deck.timerLag.over50} runs over 50 ms late; ` +
        `poll ticks max ${f1(deck.pollLag.max)} ms, ${deck.pollLag.over50} over 50 ms  (goal: none over 50 ms: ${held ? 'held' : 'MISSED'})`,
    );
  }
  if (process.env.DECK_BENCH_DETAIL !== '0') for (const [k, r] of Object.entries(results)) printBreakdown(k, r);
}

main().catch((e) => {
  console.error(`deck-frames: ${e.stack ?? e}`);
  process.exit(1);
});
