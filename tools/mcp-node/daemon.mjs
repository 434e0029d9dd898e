// Starts the real vellumcord-daemon on a free port for the MCP tests and stops it again.
import { spawn } from 'node:child_process';

export function daemonPath() {
  const path = process.env.VELLUMCORD_DAEMON;
  if (!path) throw new Error('VELLUMCORD_DAEMON must name the vellumcord-daemon binary');
  return path;
}

// Resolves once the daemon listens; `stderr()` is what it has said so far. With `key` (32 bytes)
// the daemon is handed it as the cockpit hands it over, on an inherited descriptor that
// VELLUMCORD_OPERATOR_KEY_FD names, and `key` is kept for the operator's proof.
export async function startDaemon({ args = [], env = {}, key } = {}) {
  const child = spawn(daemonPath(), ['--bridge-port', '0', '--web-driver', 'simulated', ...args], {
    env: { ...process.env, ...env, ...(key ? { VELLUMCORD_OPERATOR_KEY_FD: '3' } : {}) },
    stdio: ['ignore', 'ignore', 'pipe', ...(key ? ['pipe'] : [])],
  });
  if (key) child.stdio[3].end(key);
  let text = '';
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the daemon did not listen in 20 s:\n${text}`)), 20000);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => {
      text += chunk;
      const match = /listening on ws:\/\/127\.0\.0\.1:(\d+)/.exec(text);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    exited.then(() => reject(new Error(`the daemon ended before it listened:\n${text}`)));
  });
  return {
    port,
    key,
    url: `http://127.0.0.1:${port}/mcp`,
    stderr: () => text,
    // Waits until the daemon has said `needle` (a string or a regular expression).
    async said(needle, timeout = 10000) {
      const start = Date.now();
      for (;;) {
        if (typeof needle === 'string' ? text.includes(needle) : needle.test(text)) return;
        if (Date.now() - start > timeout) throw new Error(`the daemon did not say ${needle}:\n${text}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    // SIGTERM; resolves with the exit code (the daemon always ends cleanly with 0).
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const { code } = await exited;
      return code;
    },
  };
}
