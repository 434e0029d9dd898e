// The bare page's picture hand-overs in WebKitGTK (MiniBrowser under a private Xvfb): the web
// process's CPU time per frame while the fake bridge serves eight devices, for each "show" variant of
// floor.html (blob: addresses, createImageBitmap into a canvas). WebKit has no trace to read here, so
// the figure is the web process's main thread and all its threads from /proc, divided by the frames
// the bridge sent.
//
//   node webkit-floor.mjs --frames <folder of JPEGs> [--seconds 30] [--show blob,bitmap]
import { spawn } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { startBridge, startStatic, benchDevices } from './servers.mjs';
import { threadCpuMs } from './proc.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser';
const { values: opts } = parseArgs({
  options: {
    frames: { type: 'string' },
    seconds: { type: 'string', default: '30' },
    show: { type: 'string', default: 'blob,bitmap' },
  },
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function childrenOf(pid) {
  const found = [];
  for (const name of (await readdir('/proc')).filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === pid) found.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// The browser's web process, found among its descendants (the sandbox's bwrap stands between them).
async function webProcess(browserPid) {
  const stack = [browserPid];
  while (stack.length > 0) {
    for (const pid of await childrenOf(stack.pop())) {
      const comm = (await readFile(`/proc/${pid}/comm`, 'utf8').catch(() => '')).trim();
      if (comm.startsWith('WebKitWebProces')) return pid;
      stack.push(pid);
    }
  }
  return null;
}

async function processCpuMs(pid) {
  let total = 0;
  for (const tid of await readdir(`/proc/${pid}/task`).catch(() => [])) total += (await threadCpuMs(pid, tid)) || 0;
  return total;
}

function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    xvfb.stdio[3].once('data', (d) => resolve({ xvfb, display: `:${String(d).trim()}` }));
    xvfb.once('error', reject);
  });
}

const files = (await readdir(opts.frames)).filter((f) => f.endsWith('.jpg')).sort();
const pictures = await Promise.all(files.map(async (f) => (await readFile(join(opts.frames, f))).toString('base64')));
const devices = benchDevices(8);
const bridge = await startBridge(pictures, devices);
const web = await startStatic(here, { '/__floor.html': join(here, 'floor.html') });
const { xvfb, display } = await startXvfb();
const results = [];
try {
  for (const show of opts.show.split(',')) {
    const url = `http://127.0.0.1:${web.port}/__floor.html?bridge=${encodeURIComponent(`ws://127.0.0.1:${bridge.port}`)}&show=${show}`;
    const browser = spawn(MINIBROWSER, [url], {
      env: { ...process.env, DISPLAY: display, GDK_BACKEND: 'x11' },
      stdio: 'ignore',
    });
    try {
      // Warm: every device shown three times.
      const start = bridge.stats.framesSent;
      for (let waited = 0; bridge.stats.framesSent - start < devices.length * 3; waited += 500) {
        if (waited > 90_000) throw new Error(`the ${show} page took no frames in MiniBrowser`);
        await sleep(500);
      }
      const pid = await webProcess(browser.pid);
      if (!pid) throw new Error('no WebKit web process found');
      const [mainBefore, allBefore, sentBefore] = [
        await threadCpuMs(pid),
        await processCpuMs(pid),
        bridge.stats.framesSent,
      ];
      await sleep(Number(opts.seconds) * 1000);
      const [mainAfter, allAfter, sentAfter] = [
        await threadCpuMs(pid),
        await processCpuMs(pid),
        bridge.stats.framesSent,
      ];
      const frames = sentAfter - sentBefore;
      const load = (await readFile('/proc/loadavg', 'utf8')).split(' ')[0];
      // What the variant showed, for a look: the screen as it ended.
      await new Promise((resolve) => {
        spawn('import', ['-silent', '-window', 'root', join(here, '.cache', `webkit-floor-${show}.png`)], {
          env: { ...process.env, DISPLAY: display },
          stdio: 'ignore',
        }).once('exit', resolve);
      });
      results.push({
        show,
        frames,
        main: (mainAfter - mainBefore) / frames,
        all: (allAfter - allBefore) / frames,
        load,
      });
    } finally {
      browser.kill('SIGKILL');
      await sleep(1000);
    }
  }
} finally {
  xvfb.kill();
  await bridge.close();
  await web.close();
}
console.log(`webkit-floor: MiniBrowser (WebKitGTK), 8 devices, ${opts.seconds} s per variant, CPU per frame sent`);
for (const r of results) {
  console.log(
    `  show=${r.show.padEnd(7)} frames ${String(r.frames).padStart(4)}  web process main thread ${r.main.toFixed(2)} ms, ` +
      `all its threads ${r.all.toFixed(2)} ms  (load ${r.load})`,
  );
}
