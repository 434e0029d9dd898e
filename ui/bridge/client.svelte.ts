// BridgeClient: the page's one connection to the daemon's bridge and all live deck state folded
// from it. Every observable field is `$state.raw` and is replaced, never changed in place, so a
// view re-renders exactly when a field it reads gets a new value.
//
// Lifecycle: Stopped → connect → Connecting → (open) Connected → (close/error) Waiting → 1500 ms →
// Connecting … The reconnection delay is always 1500 ms, without growth and without a limit.
// Frame polling ticks every 1500 ms on its own clock from `connect` until `dispose`.
// Every socket remembers the generation it was opened in; its events do nothing once a newer
// socket, a `reconnect` or a `dispose` has advanced the generation. Each received message is folded
// into the deck state by the pure fold of fold.ts; the client assigns the fields it changed.
//
// A frame's picture is put behind an object address the moment it arrives (framePicture.ts), so its
// Base64 text dies with the message's task instead of living in the deck state until the device's
// next frame, by when the script engine has moved it to its old generation: eight devices polled
// every 1500 ms then fill that generation with several MB a second, and its collections stall the
// page. The client owns each address and gives it back when the device's next frame replaces it or
// the deck state is emptied; a window only shows it.
//
// The operator's token ("enableRelay") leaves through one gate: after each open the client asks
// whether that socket's peer may have it (tokenGate.ts) and sends it only while that socket is
// still the current one and the answer was yes. An answer is never carried to the next socket.

import {
  readMessage,
  writeMessage,
  type ApprovalRequest,
  type ChatMessage,
  type ControlMode,
  type DeviceInfo,
  type EncodedImage,
  type LogEntry,
  type ReceivedMessage,
  type RelayState,
  type SentMessage,
} from './protocol';
import { errorMessage } from '../core/errors';
import { appConfig } from '../shell/config';
import { foldMessage, type DeckState, type FoldedMessage, type LiveFrame } from './fold';
import { showPicture, type ShownPicture } from './framePicture';
import { tokenMayGoTo, type BridgeTrust } from './tokenGate';

export interface WebSocketLike {
  readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

export interface BridgeDeps {
  WebSocket: new (url: string) => WebSocketLike;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(h: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(h: unknown): void;
  randomUUID(): string;
  /** Whether the token may go to the bridge at this address (asked after each open). */
  vouch(url: string): boolean | Promise<boolean>;
  /** Puts a received picture behind an address the page can show. */
  showPicture(image: EncodedImage): ShownPicture;
}

export const DEFAULT_BRIDGE_URL = appConfig.bridgeUrl;

/** Delay before a lost or failed socket is replaced. */
export const RECONNECT_DELAY_MS = 1500;
/** Interval of the frame polling. */
export const POLL_INTERVAL_MS = 1500;
/** The reason sent with every denial made in the cockpit. */
export const DENY_REASON = 'denied in cockpit';

/** WebSocket.OPEN */
const OPEN = 1;

// The defaults look the platform up at the moment of use, so the page's one instance can be created
// before anything runs, and tests that install fake timers or a fake WebSocket affect it too.
const platformDeps: BridgeDeps = {
  get WebSocket() {
    return globalThis.WebSocket as unknown as new (url: string) => WebSocketLike;
  },
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof globalThis.setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof globalThis.setInterval>),
  randomUUID: () => globalThis.crypto.randomUUID(),
  vouch: (url) => tokenMayGoTo(url),
  showPicture,
};

const EMPTY_FRAMES: ReadonlyMap<string, LiveFrame> = new Map();
const EMPTY_FLASH: ReadonlyMap<string, number> = new Map();

export class BridgeClient {
  #devices: readonly DeviceInfo[] = $state.raw([]);
  #frames: ReadonlyMap<string, LiveFrame> = $state.raw(EMPTY_FRAMES);
  #frameTimes: ReadonlyMap<string, number> = $state.raw(EMPTY_FLASH);
  #pending: readonly ApprovalRequest[] = $state.raw([]);
  #log: readonly LogEntry[] = $state.raw([]);
  #mode: ControlMode = $state.raw('co-pilot');
  #connected: boolean = $state.raw(false);
  #sessionId: string = $state.raw('');
  #flash: ReadonlyMap<string, number> = $state.raw(EMPTY_FLASH);
  #actionCount: number = $state.raw(0);
  #chat: readonly ChatMessage[] = $state.raw([]);
  #agentBusy: boolean = $state.raw(false);
  #relay: RelayState = $state.raw({ connected: false });
  #trust: BridgeTrust = $state.raw('unknown');

  #deps: BridgeDeps;
  #currentUrl = DEFAULT_BRIDGE_URL;
  #socket: WebSocketLike | null = null;
  #generation = 0;
  #reconnectTimer: unknown = null;
  #pollTimer: unknown = null;
  #armedRelay: { token: string; url: string } | null = null;
  /** The last non-empty session id a "hello" brought; `reconnect` empties `sessionId`, not this. */
  #lastSessionId = '';

  constructor(deps: Partial<BridgeDeps> = {}) {
    // Keep the platform defaults' lazy getters: copy only what the caller supplied.
    const merged = Object.create(platformDeps) as BridgeDeps;
    for (const key of Object.keys(deps) as (keyof BridgeDeps)[]) {
      if (deps[key] !== undefined) Object.defineProperty(merged, key, { value: deps[key], enumerable: true });
    }
    this.#deps = merged;
  }

  // Observable state: read-only from outside; only the client's own methods change it.

  get devices(): readonly DeviceInfo[] {
    return this.#devices;
  }

  /** Each device's latest frame; its picture's address is valid while the frame is kept here. */
  get frames(): ReadonlyMap<string, LiveFrame> {
    return this.#frames;
  }

  /** When each device's latest frame arrived (milliseconds since the epoch, the page's clock). */
  get frameTimes(): ReadonlyMap<string, number> {
    return this.#frameTimes;
  }

  get pending(): readonly ApprovalRequest[] {
    return this.#pending;
  }

  get log(): readonly LogEntry[] {
    return this.#log;
  }

  get mode(): ControlMode {
    return this.#mode;
  }

  get connected(): boolean {
    return this.#connected;
  }

  get sessionId(): string {
    return this.#sessionId;
  }

  get flash(): ReadonlyMap<string, number> {
    return this.#flash;
  }

  get actionCount(): number {
    return this.#actionCount;
  }

  get chat(): readonly ChatMessage[] {
    return this.#chat;
  }

  get agentBusy(): boolean {
    return this.#agentBusy;
  }

  get relay(): RelayState {
    return this.#relay;
  }

  /**
   * Whether the current socket's peer may receive the operator's token: "unknown" while no socket
   * is open or the answer is awaited.
   */
  get trust(): BridgeTrust {
    return this.#trust;
  }

  /** The bridge address every new socket opens to. */
  get url(): string {
    return this.#currentUrl;
  }

  // -------------------------------------------------------------------------------------------
  // Connection

  /**
   * Starts a stopped client on `url` (the current address when omitted): opens a socket and starts
   * the frame polling. Throws when the address is not a WebSocket address at all; the client then
   * stays disconnected, without a reconnection, until another address is chosen.
   */
  connect(url: string = this.#currentUrl): void {
    this.#currentUrl = url;
    // A client that is somehow still running gives up its old socket and pending retry, so that
    // two sockets never feed the same state.
    this.#cancelReconnect();
    this.#closeSocket();
    try {
      this.#openSocket();
    } finally {
      // Polling runs even when the address is refused: once another address is chosen through
      // `reconnect` (which leaves the polling as it is), frames must flow again.
      this.#startPolling();
    }
  }

  /**
   * Moves a running client to `url` (or to the same address afresh): the deck state of the old
   * bridge is emptied; mode, conversation, busy flag, relay state and the armed relay stay.
   */
  reconnect(url: string): void {
    this.#currentUrl = url;
    this.#cancelReconnect();
    this.#devices = [];
    this.#setFrames(EMPTY_FRAMES);
    this.#frameTimes = EMPTY_FLASH;
    this.#log = [];
    this.#pending = [];
    this.#flash = EMPTY_FLASH;
    this.#sessionId = '';
    this.#actionCount = 0;
    this.#connected = false;
    this.#closeSocket();
    this.#openSocket();
  }

  /** Stops the client: no socket, no timers, no reconnection. All other state stays. */
  dispose(): void {
    this.#cancelReconnect();
    if (this.#pollTimer !== null) {
      this.#deps.clearInterval(this.#pollTimer);
      this.#pollTimer = null;
    }
    this.#generation++;
    this.#closeSocket();
    this.#connected = false;
  }

  // -------------------------------------------------------------------------------------------
  // Commands

  /**
   * Arms the relay and asks the daemon to hold it, if the current socket's peer may have the
   * token; otherwise it stays armed for a socket that may. The relay state changes only by
   * "relayStatus".
   */
  enableRelay(token: string, relayUrl: string): void {
    if (token === '') return;
    this.#armedRelay = { token, url: relayUrl };
    this.#sendArmedRelay();
  }

  /** Forgets the armed relay and shows it off at once. */
  disableRelay(): void {
    this.#armedRelay = null;
    this.#relay = { connected: false };
    this.#send({ type: 'disableRelay' });
  }

  /** Lists the operator's message at once and sends it, trimmed; white space alone sends nothing. */
  sendChat(text: string, paths: readonly string[] = []): void {
    const trimmed = text.trim();
    if (trimmed === '') return;
    const message: ChatMessage = { id: this.#deps.randomUUID(), role: 'user', text: trimmed, tools: [] };
    this.#chat = [...this.chat, message];
    this.#send({ type: 'chat', text: trimmed, paths: [...paths] });
  }

  /** Takes the request out of the queue at once and sends the decision; `reason` only when given. */
  decide(id: string, approve: boolean, reason?: string): void {
    const remaining = this.pending.filter((request) => request.id !== id);
    if (remaining.length !== this.pending.length) this.#pending = remaining;
    this.#send({
      type: 'decide',
      decision: reason === undefined ? { id, approve } : { id, approve, reason },
    });
  }

  /** Decides the oldest pending request; a denial carries "denied in cockpit". */
  decideOldest(approve: boolean): void {
    const oldest = this.pending[0];
    if (oldest === undefined) return;
    this.decide(oldest.id, approve, approve ? undefined : DENY_REASON);
  }

  /** Shows the picked mode at once and tells the daemon; a later "hello" or "modeChanged" wins. */
  setMode(mode: ControlMode): void {
    this.#mode = mode;
    this.#send({ type: 'setMode', mode });
  }

  // -------------------------------------------------------------------------------------------
  // Sockets

  #openSocket(): void {
    const generation = ++this.#generation;
    this.#trust = 'unknown';
    const url = this.#currentUrl;
    let socket: WebSocketLike;
    try {
      const parsed = new URL(url);
      if (parsed.protocol !== 'ws:' && parsed.protocol !== 'wss:') {
        throw new Error('not a WebSocket address (ws:// or wss://)');
      }
      socket = new this.#deps.WebSocket(url);
    } catch (error) {
      this.#socket = null;
      this.#connected = false;
      throw new Error(`Cannot open the bridge at "${url}": ${errorMessage(error)}`, { cause: error });
    }
    this.#socket = socket;

    socket.onopen = () => {
      if (generation !== this.#generation) return;
      this.#connected = true;
      this.#send({ type: 'requestDevices' });
      this.#askTrust(generation, socket, url);
    };
    socket.onmessage = (event) => {
      if (generation !== this.#generation) return;
      const data = event.data;
      if (typeof data !== 'string') return;
      const message = readMessage(data);
      if (message !== null) this.#handleMessage(message);
    };
    socket.onclose = () => {
      if (generation !== this.#generation) return;
      this.#connected = false;
      this.#socket = null;
      this.#trust = 'unknown';
      this.#scheduleRetry();
    };
    // An error is always followed by a close; closing here makes sure of it. Harmless for a
    // socket of an older generation.
    socket.onerror = () => {
      try {
        socket.close();
      } catch {
        // Already closed.
      }
    };
  }

  /** Asks whether the socket just opened may have the token; the answer counts only for it. */
  #askTrust(generation: number, socket: WebSocketLike, url: string): void {
    const settle = (vouched: boolean) => {
      if (generation !== this.#generation || this.#socket !== socket) return;
      this.#trust = vouched ? 'vouched' : 'unvouched';
      this.#sendArmedRelay();
    };
    let answer: boolean | Promise<boolean>;
    try {
      answer = this.#deps.vouch(url);
    } catch {
      answer = false;
    }
    if (typeof answer === 'boolean') {
      settle(answer);
    } else {
      answer.then(
        (vouched) => settle(vouched === true),
        () => settle(false),
      );
    }
  }

  /** The one sender of the token: only to the current socket, and only once it was vouched for. */
  #sendArmedRelay(): void {
    const armed = this.#armedRelay;
    if (armed === null || this.#trust !== 'vouched') return;
    this.#send({ type: 'enableRelay', token: armed.token, relayUrl: armed.url });
  }

  /** Arms the one reconnection, 1500 ms from now, for the current generation. */
  #scheduleRetry(): void {
    const generation = this.#generation;
    this.#cancelReconnect();
    const timer = this.#deps.setTimeout(() => {
      if (this.#reconnectTimer === timer) this.#reconnectTimer = null;
      if (generation !== this.#generation) return;
      try {
        this.#openSocket();
      } catch {
        // The address was accepted before, so this is a passing failure of the platform: keep
        // trying at the usual pace for as long as the client runs.
        this.#scheduleRetry();
      }
    }, RECONNECT_DELAY_MS);
    this.#reconnectTimer = timer;
  }

  #cancelReconnect(): void {
    if (this.#reconnectTimer !== null) {
      this.#deps.clearTimeout(this.#reconnectTimer);
      this.#reconnectTimer = null;
    }
  }

  #closeSocket(): void {
    const socket = this.#socket;
    this.#socket = null;
    this.#trust = 'unknown';
    if (socket === null) return;
    try {
      socket.close();
    } catch {
      // A socket that cannot close is gone already.
    }
  }

  #send(message: SentMessage): void {
    const socket = this.#socket;
    if (socket === null || socket.readyState !== OPEN) return;
    try {
      socket.send(writeMessage(message));
    } catch {
      // Commands are sent and forgotten; a socket failing under us closes and reconnects.
    }
  }

  #startPolling(): void {
    if (this.#pollTimer !== null) return;
    this.#pollTimer = this.#deps.setInterval(() => {
      if (!this.connected) return;
      for (const device of this.devices) this.#send({ type: 'captureFrame', device: device.id });
    }, POLL_INTERVAL_MS);
  }

  // -------------------------------------------------------------------------------------------
  // Folding (fold.ts)

  #handleMessage(received: ReceivedMessage): void {
    const message: FoldedMessage =
      received.type === 'frame'
        ? {
            type: 'frame',
            frame: { device: received.frame.device, picture: this.#deps.showPicture(received.frame.image) },
          }
        : received;
    const state: DeckState = {
      devices: this.#devices,
      frames: this.#frames,
      frameTimes: this.#frameTimes,
      pending: this.#pending,
      log: this.#log,
      mode: this.#mode,
      sessionId: this.#sessionId,
      flash: this.#flash,
      actionCount: this.#actionCount,
      chat: this.#chat,
      agentBusy: this.#agentBusy,
      relay: this.#relay,
      lastSessionId: this.#lastSessionId,
    };
    const change = foldMessage(state, message, this.#deps.now());
    // Only the fields the message changed are assigned: a view reading any other one stays as it is.
    if (change.devices !== undefined) this.#devices = change.devices;
    if (change.frames !== undefined) this.#setFrames(change.frames);
    if (change.frameTimes !== undefined) this.#frameTimes = change.frameTimes;
    if (change.pending !== undefined) this.#pending = change.pending;
    if (change.log !== undefined) this.#log = change.log;
    if (change.mode !== undefined) this.#mode = change.mode;
    if (change.sessionId !== undefined) this.#sessionId = change.sessionId;
    if (change.flash !== undefined) this.#flash = change.flash;
    if (change.actionCount !== undefined) this.#actionCount = change.actionCount;
    if (change.chat !== undefined) this.#chat = change.chat;
    if (change.agentBusy !== undefined) this.#agentBusy = change.agentBusy;
    if (change.relay !== undefined) this.#relay = change.relay;
    if (change.lastSessionId !== undefined) this.#lastSessionId = change.lastSessionId;
  }

  /** Moves to `frames` and gives back the address of every frame it no longer holds. */
  #setFrames(frames: ReadonlyMap<string, LiveFrame>): void {
    const old = this.#frames;
    this.#frames = frames;
    for (const [device, frame] of old) if (frames.get(device) !== frame) frame.picture.release();
  }
}

/** The page's one bridge client. It stays idle until the page calls `connect`. */
export const bridge = new BridgeClient();
