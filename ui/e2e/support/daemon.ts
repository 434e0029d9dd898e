import { spawn, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';
import { daemonBinary, PREVIEW_PORT, repoRoot } from './env';

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

/** The origin of the page the browser tests serve; the daemon admits it only when told to. */
export const PAGE_ORIGIN = `http://127.0.0.1:${PREVIEW_PORT}`;

// A reference daemon on its own port, as the cockpit would start it (without the watchdog: the
// test runner is its parent and stops it itself), admitting the test page's origin besides the
// cockpit's own.
export class Daemon {
  #child: ChildProcess | null = null;
  log = '';

  constructor(
    readonly port: number,
    readonly webDriver: 'simulated' | 'chromium' = 'simulated',
  ) {}

  /** The running daemon's process id, or null. */
  get pid(): number | null {
    return this.#child?.pid ?? null;
  }

  get bridgeUrl(): string {
    return `ws://127.0.0.1:${this.port}`;
  }

  async start(): Promise<void> {
    const child = spawn(daemonBinary, ['--bridge-port', String(this.port), '--allow-origin', PAGE_ORIGIN], {
      // The relay link trusts the dev stack's CA, as under make run.
      env: {
        ...process.env,
        VELLUMCORD_EXTRA_CA_FILE: process.env.VELLUMCORD_EXTRA_CA_FILE ?? `${repoRoot}build/dev/devstack/ca/ca.crt`,
        // A browser per web session would swamp the deck's tests; the real-web test asks for one.
        VELLUMCORD_WEB_DRIVER: this.webDriver,
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    this.#child = child;
    child.stderr!.setEncoding('utf8');
    child.stderr!.on('data', (chunk: string) => (this.log += chunk));
    child.on('exit', (code, signal) => (this.log += `[exited: ${signal ?? code}]\n`));
    await waitForPort(this.port, 10_000);
  }

  async stop(): Promise<void> {
    const child = this.#child;
    this.#child = null;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGKILL');
    await exited;
  }
}

async function waitForPort(port: number, timeoutMs: number): Promise<void> {
  const { connect } = await import('node:net');
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const ok = await new Promise<boolean>((resolve) => {
      const socket = connect(port, '127.0.0.1');
      socket.once('connect', () => {
        socket.destroy();
        resolve(true);
      });
      socket.once('error', () => resolve(false));
    });
    if (ok) return;
    if (Date.now() > deadline) throw new Error(`the daemon did not listen on ${port}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
