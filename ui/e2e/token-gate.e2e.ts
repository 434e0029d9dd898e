import { createServer, type Server } from 'node:http';
import { createHash } from 'node:crypto';
import type { Socket } from 'node:net';
import { test, expect, type Page } from '@playwright/test';
import { chromiumLaunchOptions } from './support/env';
import { seedSession } from './support/session';
import { openSettings } from './support/deck';

// A project whose bridge is ws:// to a host name that is not loopback must never receive the
// operator's token: in clear, it would go to whoever answers that name. Chromium resolves the name
// to the test's own WebSocket server on 127.0.0.1, so nothing leaves the machine; the same server
// named as ws://127.0.0.1 does receive the token, which shows the server would have seen it.

const NAMED_HOST = 'bridge.vellumcord.test';

test.use({
  launchOptions: {
    ...chromiumLaunchOptions,
    args: [...chromiumLaunchOptions.args, `--host-resolver-rules=MAP ${NAMED_HOST} 127.0.0.1`],
  },
});

/** A WebSocket server that greets each connection as a daemon would and records every text sent to it. */
class RecordingBridge {
  readonly texts: string[] = [];
  readonly #server: Server;
  readonly #sockets = new Set<Socket>();

  constructor() {
    this.#server = createServer((_, res) => res.writeHead(426).end());
    this.#server.on('upgrade', (req, socket: Socket) => {
      this.#sockets.add(socket);
      const accept = createHash('sha1')
        .update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
        .digest('base64');
      socket.write(
        `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
      );
      socket.write(frame({ type: 'hello', sessionId: 'recording-bridge', mode: 'co-pilot' }));
      let buffered = Buffer.alloc(0);
      socket.on('data', (chunk: Buffer) => {
        buffered = Buffer.concat([buffered, chunk]);
        for (;;) {
          const read = readFrame(buffered);
          if (read === null) break;
          buffered = buffered.subarray(read.used);
          if (read.text !== null) this.texts.push(read.text);
        }
      });
      socket.on('error', () => {});
    });
  }

  async listen(): Promise<number> {
    await new Promise<void>((resolve) => this.#server.listen(0, '127.0.0.1', resolve));
    const address = this.#server.address();
    if (address === null || typeof address === 'string') throw new Error('no port');
    return address.port;
  }

  types(): string[] {
    return this.texts.map((text) => String((JSON.parse(text) as { type?: unknown }).type));
  }

  async close(): Promise<void> {
    for (const socket of this.#sockets) socket.destroy();
    await new Promise((resolve) => this.#server.close(resolve));
  }
}

function frame(message: object): Buffer {
  const payload = Buffer.from(JSON.stringify(message));
  return Buffer.concat([Buffer.from([0x81, payload.length]), payload]);
}

/** One masked client frame from the start of `data`: its text (null for any other kind), or null when incomplete. */
function readFrame(data: Buffer): { text: string | null; used: number } | null {
  if (data.length < 2) return null;
  let length = data[1] & 0x7f;
  let at = 2;
  if (length === 126) {
    if (data.length < 4) return null;
    length = data.readUInt16BE(2);
    at = 4;
  } else if (length === 127) {
    if (data.length < 10) return null;
    length = Number(data.readBigUInt64BE(2));
    at = 10;
  }
  const masked = (data[1] & 0x80) !== 0;
  const end = at + (masked ? 4 : 0) + length;
  if (data.length < end) return null;
  const mask = masked ? data.subarray(at, at + 4) : Buffer.alloc(4);
  const payload = Buffer.from(data.subarray(end - length, end).map((byte, i) => byte ^ mask[i % 4]));
  return { text: (data[0] & 0x0f) === 1 ? payload.toString('utf8') : null, used: end };
}

async function addProject(page: Page, address: string): Promise<void> {
  await page.locator('.switcher .trigger').click();
  await page.getByRole('button', { name: '+ New project' }).click();
  await page.getByPlaceholder('Project name').fill('Bridge under test');
  await page.getByPlaceholder('ws://127.0.0.1:port').fill(address);
  await page.getByRole('button', { name: 'Add', exact: true }).click();
  await expect(page.locator('.switcher .pname')).toHaveText('Bridge under test');
}

for (const { host, getsToken } of [
  { host: NAMED_HOST, getsToken: false },
  { host: '127.0.0.1', getsToken: true },
]) {
  test(`a project at ws://${host}:<port> ${getsToken ? 'receives' : 'never receives'} the token`, async ({ page }) => {
    const bridge = new RecordingBridge();
    const port = await bridge.listen();
    try {
      const tokens = await seedSession(page);
      await page.goto('/');
      await expect(page.locator('.switcher .trigger')).toBeVisible({ timeout: 30_000 });
      await addProject(page, `ws://${host}:${port}`);

      // The page links to the server and asks for devices, as with any bridge.
      await expect.poll(() => bridge.types(), { timeout: 20_000 }).toContain('requestDevices');
      await expect(page.locator('.hud .conn')).toHaveText('LINK');
      if (getsToken) {
        await expect.poll(() => bridge.types(), { timeout: 20_000 }).toContain('enableRelay');
        expect(bridge.texts.some((text) => text.includes(tokens.access_token))).toBe(true);
        return;
      }
      await openSettings(page);
      const dialog = page.getByRole('dialog', { name: 'Settings' });
      await expect(dialog.locator('dt:text-is("Daemon") + dd .err')).toHaveText("not this cockpit's daemon");
      await expect(dialog.locator('dt:text-is("Relay") + dd')).toContainText(
        "token withheld — not this cockpit's daemon",
      );
      // The switch asks for the relay too: its click goes through the same gate.
      await dialog.locator('.switch .track').click();
      await page.waitForTimeout(2000);
      expect(bridge.types()).not.toContain('enableRelay');
      expect(bridge.texts.filter((text) => text.includes(tokens.access_token))).toEqual([]);
    } finally {
      await bridge.close();
    }
  });
}
