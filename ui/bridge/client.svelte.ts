// BridgeClient: the page's one connection to the daemon's bridge. It shows the live deck state its
// messages fold into (deckState.svelte.ts) and its own connection state; every observable field is
// `$state.raw` and is replaced, never changed in place.
//
// Lifecycle: Stopped → connect → Connecting → (open) Connected → (close/error) Waiting → 1500 ms →
// Connecting … The reconnection delay is always 1500 ms, without growth and without a limit.
// Frame polling ticks every 1500 ms on its own clock from `connect` until `dispose`.
// Every socket remembers the generation it was opened in; its events do nothing once a newer
// socket, a `reconnect` or a `dispose` has advanced the generation. Each received message is read
// once (protocol.ts) and handed to the deck state.
//
// The project scope ("projectScope": the active project's linked files and folders, the only files
// an agent may upload) goes to each link whose daemon announced in its "hello" that it reads it, and
// again whenever the page sets another scope while such a link is up.
//
// The operator's token ("enableRelay") leaves through one gate: after each open the client asks
// whether that socket's peer may have it (tokenGate.ts) and sends it only while that socket is
// still the current one and the answer was yes. An answer is never carried to the next socket.
//
// A daemon that reserves clearance for the operator puts a challenge in its "hello". The client
// then asks the shell for the proof (operatorProof.ts), sends "operatorProof", and holds the
// operator's messages (decide, setMode, chat, enableRelay, disableRelay) until "operatorAccepted",
// then sends them in the order they were made; the daemon reads a connection's messages in order.
// Held messages belong to their socket, as every send does. After a challenged hello, the next
// socket holds them from its open until its own hello says whether it is challenged too. Without
// a challenge nothing new is sent and nothing is held.

import {
  OPERATOR_MESSAGES,
  readMessage,
  writeMessage,
  type HelloMessage,
  type ApprovalRequest,
  type ChatMessage,
  type ControlMode,
  type DeviceInfo,
  type LogEntry,
  type RelayState,
  type SentMessage,
} from './protocol';
import { errorMessage } from '../core/errors';
import { appConfig } from '../shell/config';
import { LiveDeckState, type DeckStateDeps } from './deckState.svelte';
import type { LiveFrame } from './fold';
import { showPicture } from './framePicture';
import { tokenMayGoTo, type BridgeTrust } from './tokenGate';
import { operatorProofFor } from './operatorProof';

export interface WebSocketLike {
  readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

export interface BridgeDeps extends DeckStateDeps {
  WebSocket: new (url: string) => WebSocketLike;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(h: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(h: unknown): void;
  randomUUID(): string;
  /** Whether the token may go to the bridge at this address (asked after each open). */
  vouch(url: string): boolean | Promise<boolean>;
  /** The operator's proof for a challenged connection, or null when none can be had. */
  prove(url: string, sessionId: string, challenge: string): Promise<string | null>;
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
  prove: (url, sessionId, challenge) => operatorProofFor(url, sessionId, challenge),
  showPicture,
};

/**
 * Where the current socket stands with a daemon that may reserve clearance: no hello yet; open
 * (no challenge: every message goes at once); proving (the proof is asked for or sent); proven;
 * or an observer (no proof could be had: messages go, and the daemon ignores the operator's).
 */
type OperatorStanding = 'unknown' | 'open' | 'proving' | 'proven' | 'observer';

export class BridgeClient {
  #connected: boolean = $state.raw(false);
  #trust: BridgeTrust = $state.raw('unknown');

  #deps: BridgeDeps;
  readonly #deck: LiveDeckState;
  #currentUrl = DEFAULT_BRIDGE_URL;
  #socket: WebSocketLike | null = null;
  #generation = 0;
  #reconnectTimer: unknown = null;
  #pollTimer: unknown = null;
  #armedRelay: { token: string; url: string } | null = null;
  #standing: OperatorStanding = 'unknown';
  /** The operator's messages made on the current socket while it is not yet proven, in order. */
  #held: SentMessage[] = [];
  /** Whether the last hello carried a challenge: the next socket then holds until its own hello. */
  #lastHelloChallenged = false;
  #projectScope: readonly string[] | null = null;
  /** Whether the current socket's daemon said it reads "projectScope". */
  #scopeAccepted = false;

  constructor(deps: Partial<BridgeDeps> = {}) {
    // Keep the platform defaults' lazy getters: copy only what the caller supplied.
    const merged = Object.create(platformDeps) as BridgeDeps;
    for (const key of Object.keys(deps) as (keyof BridgeDeps)[]) {
      if (deps[key] !== undefined) Object.defineProperty(merged, key, { value: deps[key], enumerable: true });
    }
    this.#deps = merged;
    this.#deck = new LiveDeckState(merged);
  }

  // Observable state: read-only from outside; only the client's own methods change it.

  get devices(): readonly DeviceInfo[] {
    return this.#deck.devices;
  }

  /** Each device's latest frame; its picture's address is valid while the frame is kept here. */
  get frames(): ReadonlyMap<string, LiveFrame> {
    return this.#deck.frames;
  }

  /** When each device's latest frame arrived (milliseconds since the epoch, the page's clock). */
  get frameTimes(): ReadonlyMap<string, number> {
    return this.#deck.frameTimes;
  }

  get pending(): readonly ApprovalRequest[] {
    return this.#deck.pending;
  }

  get log(): readonly LogEntry[] {
    return this.#deck.log;
  }

  get mode(): ControlMode {
    return this.#deck.mode;
  }

  get connected(): boolean {
    return this.#connected;
  }

  get sessionId(): string {
    return this.#deck.sessionId;
  }

  get flash(): ReadonlyMap<string, number> {
    return this.#deck.flash;
  }

  get actionCount(): number {
    return this.#deck.actionCount;
  }

  get chat(): readonly ChatMessage[] {
    return this.#deck.chat;
  }

  get agentBusy(): boolean {
    return this.#deck.agentBusy;
  }

  get relay(): RelayState {
    return this.#deck.relay;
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
    this.#deck.forgetBridge();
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
    this.#deck.showRelayOff();
    this.#send({ type: 'disableRelay' });
  }

  /** Lists the operator's message at once and sends it, trimmed; white space alone sends nothing. */
  sendChat(text: string, paths: readonly string[] = []): void {
    const trimmed = text.trim();
    if (trimmed === '') return;
    const message: ChatMessage = { id: this.#deps.randomUUID(), role: 'user', text: trimmed, tools: [] };
    this.#deck.addChat(message);
    this.#send({ type: 'chat', text: trimmed, paths: [...paths] });
  }

  /** Takes the request out of the queue at once and sends the decision; `reason` only when given. */
  decide(id: string, approve: boolean, reason?: string): void {
    this.#deck.withdraw(id);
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

  /**
   * Sets the active project's linked files and folders, and tells a linked daemon that reads them;
   * every later link whose daemon reads them is told on its "hello".
   */
  setProjectScope(paths: readonly string[]): void {
    const scope = [...paths];
    const same =
      this.#projectScope !== null &&
      this.#projectScope.length === scope.length &&
      this.#projectScope.every((path, i) => path === scope[i]);
    this.#projectScope = scope;
    if (!same) this.#sendProjectScope();
  }

  /** Shows the picked mode at once and tells the daemon; a later "hello" or "modeChanged" wins. */
  setMode(mode: ControlMode): void {
    this.#deck.showMode(mode);
    this.#send({ type: 'setMode', mode });
  }

  // -------------------------------------------------------------------------------------------
  // Sockets

  #openSocket(): void {
    const generation = ++this.#generation;
    this.#trust = 'unknown';
    this.#standing = 'unknown';
    this.#held = [];
    this.#scopeAccepted = false;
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
      if (message === null) return;
      if (message.type === 'operatorAccepted') {
        this.#operatorAccepted();
        return;
      }
      if (message.type === 'hello') this.#greeted(generation, socket, url, message);
      this.#deck.receive(message);
      if (message.type === 'hello') {
        this.#scopeAccepted = message.accepts?.includes('projectScope') === true;
        // On a daemon that asks for the proof this waits with the operator's other messages.
        this.#sendProjectScope();
      }
    };
    socket.onclose = () => {
      if (generation !== this.#generation) return;
      this.#connected = false;
      this.#socket = null;
      this.#trust = 'unknown';
      this.#held = [];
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

  /** A hello on the current socket: with a challenge, the proof is asked for and sent. */
  #greeted(generation: number, socket: WebSocketLike, url: string, hello: HelloMessage): void {
    const challenge = hello.operatorChallenge;
    this.#lastHelloChallenged = challenge !== undefined;
    if (challenge === undefined) {
      this.#standing = 'open';
      this.#releaseHeld();
      return;
    }
    this.#standing = 'proving';
    const current = () => generation === this.#generation && this.#socket === socket && this.#standing === 'proving';
    const settle = (proof: string | null) => {
      if (!current()) return;
      if (proof === null) {
        this.#standing = 'observer';
        this.#releaseHeld();
        return;
      }
      this.#sendNow({ type: 'operatorProof', proof });
    };
    let answer: Promise<string | null>;
    try {
      answer = this.#deps.prove(url, hello.sessionId, challenge);
    } catch {
      answer = Promise.resolve(null);
    }
    answer.then(
      (proof) => settle(typeof proof === 'string' ? proof : null),
      () => settle(null),
    );
  }

  #operatorAccepted(): void {
    if (this.#standing !== 'proving') return;
    this.#standing = 'proven';
    this.#releaseHeld();
  }

  /** Whether an operator's message made now must wait for the current socket's proof. */
  #holdsOperatorMessages(): boolean {
    return this.#standing === 'proving' || (this.#standing === 'unknown' && this.#lastHelloChallenged);
  }

  #releaseHeld(): void {
    const held = this.#held;
    this.#held = [];
    for (const message of held) this.#sendNow(message);
  }

  /** The one sender of the token: only to the current socket, and only once it was vouched for. */
  #sendArmedRelay(): void {
    const armed = this.#armedRelay;
    if (armed === null || this.#trust !== 'vouched') return;
    this.#send({ type: 'enableRelay', token: armed.token, relayUrl: armed.url });
  }

  #sendProjectScope(): void {
    if (this.#projectScope === null || !this.#scopeAccepted) return;
    this.#send({ type: 'projectScope', paths: this.#projectScope });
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
    this.#held = [];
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
    if (OPERATOR_MESSAGES.has(message.type) && this.#holdsOperatorMessages()) {
      this.#held = [...this.#held, message];
      return;
    }
    this.#sendNow(message);
  }

  #sendNow(message: SentMessage): void {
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
}

/** The page's one bridge client. It stays idle until the page calls `connect`. */
export const bridge = new BridgeClient();
