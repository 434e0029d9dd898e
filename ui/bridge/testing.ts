// A stand-in for the bridge socket and a client wired to it, for tests of the client and of the
// views that read it. Timers go through the platform's own timer functions, so a test drives time
// with Vitest's fake timers:
//
//   vi.useFakeTimers();
//   const { client, latest } = makeTestClient();
//   client.connect();
//   latest().open();
//   latest().receive({ type: 'hello', sessionId: 's1', mode: 'manual' });
//   vi.advanceTimersByTime(1500);               // one polling tick
//   expect(latest().sentMessages()).toContainEqual({ type: 'captureFrame', device: 'd1' });
//
// Nothing here imports Vitest, so benchmarks can feed a client the same way.

import { BridgeClient, type BridgeDeps, type WebSocketLike } from './client.svelte';
import { bridgeContextEntry, NO_SCOPE, type BridgeStores } from './context';
import { SingleKeyShortcuts } from './singleKeyShortcuts.svelte';

export class FakeWebSocket implements WebSocketLike {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;

  /** Every fake socket created, across clients, oldest first. */
  static instances: FakeWebSocket[] = [];

  /** Forgets every socket made so far (for a test's `beforeEach`). */
  static reset(): void {
    FakeWebSocket.instances = [];
  }

  readonly url: string;
  readyState = FakeWebSocket.CONNECTING;
  /** Texts the page sent, in order. */
  sent: string[] = [];
  /** How many times the page called `close`. */
  closeCalls = 0;

  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;

  /** Refuses what a browser's WebSocket constructor refuses: anything but a ws:// or wss:// URL. */
  constructor(url: string) {
    let parsed: URL;
    try {
      parsed = new URL(url);
    } catch {
      throw new SyntaxError(`Failed to construct 'WebSocket': The URL '${url}' is invalid.`);
    }
    if (parsed.protocol !== 'ws:' && parsed.protocol !== 'wss:') {
      throw new SyntaxError(`Failed to construct 'WebSocket': The URL's scheme must be either 'ws' or 'wss'.`);
    }
    this.url = url;
    FakeWebSocket.instances.push(this);
  }

  send(data: string): void {
    if (this.readyState !== FakeWebSocket.OPEN) {
      throw new Error('InvalidStateError: the socket is not open');
    }
    this.sent.push(data);
  }

  /**
   * The page closes the socket. As in a browser, the close event comes later: call
   * `serverClose()` (or `finishClose()`) to deliver it.
   */
  close(): void {
    this.closeCalls++;
    if (this.readyState === FakeWebSocket.CONNECTING || this.readyState === FakeWebSocket.OPEN) {
      this.readyState = FakeWebSocket.CLOSING;
    }
  }

  /** The bridge accepts the connection. */
  open(): void {
    this.readyState = FakeWebSocket.OPEN;
    this.onopen?.({ type: 'open' });
  }

  /** One text message from the bridge; an object is sent as its JSON text. */
  receive(message: object | string): void {
    const data = typeof message === 'string' ? message : JSON.stringify(message);
    this.onmessage?.({ data });
  }

  /** A message event whose data is not a text (a binary message). */
  receiveData(data: unknown): void {
    this.onmessage?.({ data });
  }

  /** The connection ends (bridge gone, refused, or the close the page asked for completes). */
  serverClose(): void {
    if (this.readyState === FakeWebSocket.CLOSED) return;
    this.readyState = FakeWebSocket.CLOSED;
    this.onclose?.({ type: 'close' });
  }

  /** Completes a close the page asked for. */
  finishClose(): void {
    this.serverClose();
  }

  /** A failure on the socket; a browser follows it with a close once the page closes the socket. */
  fail(): void {
    this.onerror?.({ type: 'error' });
  }

  /** The sent texts read back as objects. */
  sentMessages(): Record<string, unknown>[] {
    return this.sent.map((text) => JSON.parse(text) as Record<string, unknown>);
  }

  /** The `type` of each sent message, in order. */
  sentTypes(): string[] {
    return this.sentMessages().map((m) => String(m.type));
  }
}

export interface TestClient {
  client: BridgeClient;
  /** The sockets this client opened, oldest first. */
  sockets(): FakeWebSocket[];
  /** The newest socket this client opened; throws when it opened none. */
  latest(): FakeWebSocket;
  /** The ids the client handed out for the operator's chat messages. */
  uuids: string[];
}

/**
 * A client on fake sockets. Time comes from the platform clock and timers, so `vi.useFakeTimers()`
 * controls both the 1500 ms timers and the `flash` times. `overrides` replaces any dependency.
 */
export function makeTestClient(overrides: Partial<BridgeDeps> = {}): TestClient {
  const mine: FakeWebSocket[] = [];
  class ClientSocket extends FakeWebSocket {
    constructor(url: string) {
      super(url);
      mine.push(this);
    }
  }
  const uuids: string[] = [];
  let counter = 0;
  const client = new BridgeClient({
    WebSocket: ClientSocket,
    randomUUID: () => {
      counter++;
      const id = `00000000-0000-4000-8000-${counter.toString(16).padStart(12, '0')}`;
      uuids.push(id);
      return id;
    },
    ...overrides,
  });
  return {
    client,
    sockets: () => mine.slice(),
    latest: () => {
      const socket = mine[mine.length - 1];
      if (socket === undefined) throw new Error('the client has opened no socket');
      return socket;
    },
    uuids,
  };
}

/**
 * `render(View, inBridge({ client }, props))`: the bridge's stores through its context; no scope
 * and the A and D keys on (kept in memory) unless given.
 */
export function inBridge(stores: Partial<BridgeStores> & { client: BridgeClient }): { context: Map<unknown, unknown> };
export function inBridge<P extends object>(
  stores: Partial<BridgeStores> & { client: BridgeClient },
  props: P,
): { props: P; context: Map<unknown, unknown> };
export function inBridge(
  stores: Partial<BridgeStores> & { client: BridgeClient },
  props?: object,
): { props?: object; context: Map<unknown, unknown> } {
  const context = new Map<unknown, unknown>([
    bridgeContextEntry({ scope: NO_SCOPE, shortcuts: new SingleKeyShortcuts(null), ...stores }),
  ]);
  return props === undefined ? { context } : { props, context };
}
