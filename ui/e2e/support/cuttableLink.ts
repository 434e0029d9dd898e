import { createServer, connect, type Server, type Socket } from 'node:net';
import { freePort } from './daemon';

// A TCP relay in front of a daemon's bridge that the test can cut and restore: cut, it drops every
// connection and refuses new ones (the page's link is lost and each retry is refused, as with a
// daemon gone); restored, it listens again on the same port, and the page's next retry links.

export class CuttableLink {
  #server: Server | null = null;
  readonly #sockets = new Set<Socket>();

  private constructor(
    readonly port: number,
    readonly targetPort: number,
  ) {}

  static async to(targetPort: number): Promise<CuttableLink> {
    const link = new CuttableLink(await freePort(), targetPort);
    await link.restore();
    return link;
  }

  /** The address the page links to instead of the daemon's. */
  get bridgeUrl(): string {
    return `ws://127.0.0.1:${this.port}`;
  }

  async restore(): Promise<void> {
    if (this.#server !== null) return;
    const server = createServer((inbound) => {
      const outbound = connect(this.targetPort, '127.0.0.1');
      for (const socket of [inbound, outbound]) {
        this.#sockets.add(socket);
        socket.on('close', () => this.#sockets.delete(socket));
        socket.on('error', () => socket.destroy());
      }
      inbound.on('close', () => outbound.destroy());
      outbound.on('close', () => inbound.destroy());
      inbound.pipe(outbound);
      outbound.pipe(inbound);
    });
    await new Promise<void>((resolve, reject) => {
      server.once('error', reject);
      server.listen(this.port, '127.0.0.1', () => resolve());
    });
    this.#server = server;
  }

  async cut(): Promise<void> {
    const server = this.#server;
    this.#server = null;
    for (const socket of this.#sockets) socket.destroy();
    if (server !== null) await new Promise<void>((resolve) => server.close(() => resolve()));
  }
}
