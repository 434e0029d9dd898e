// The live deck state the bridge client shows: everything the daemon's messages fold into (devices,
// frames, clearance queue, action log, mode, conversation, relay). Every observable field is
// `$state.raw` and is replaced, never changed in place, so a view re-renders exactly when a field it
// reads gets a new value. A received message goes through the pure fold of fold.ts, and only the
// fields its change names are assigned.
//
// A frame's picture is put behind an object address the moment it arrives (framePicture.ts), so its
// Base64 text dies with the message's task instead of living in the deck state until the device's
// next frame, by when the script engine has moved it to its old generation: eight devices polled
// every 1500 ms then fill that generation with several MB a second, and its collections stall the
// page. This state owns each address and gives it back when the device's next frame replaces it or
// the bridge's state is forgotten; a window only shows it.

import type {
  ApprovalRequest,
  ChatMessage,
  ControlMode,
  DeviceInfo,
  EncodedImage,
  LogEntry,
  ReceivedMessage,
  RelayState,
} from './protocol';
import { foldMessage, type DeckChange, type DeckState, type FoldedMessage, type LiveFrame } from './fold';
import type { ShownPicture } from './framePicture';

export interface DeckStateDeps {
  /** The page's clock, milliseconds since the epoch: when a frame or a driven action arrived. */
  now(): number;
  /** Puts a received picture behind an address the page can show. */
  showPicture(image: EncodedImage): ShownPicture;
}

const NO_FRAMES: ReadonlyMap<string, LiveFrame> = new Map();
const NO_TIMES: ReadonlyMap<string, number> = new Map();

export class LiveDeckState implements DeckState {
  #devices: readonly DeviceInfo[] = $state.raw([]);
  #frames: ReadonlyMap<string, LiveFrame> = $state.raw(NO_FRAMES);
  #frameTimes: ReadonlyMap<string, number> = $state.raw(NO_TIMES);
  #pending: readonly ApprovalRequest[] = $state.raw([]);
  #log: readonly LogEntry[] = $state.raw([]);
  #mode: ControlMode = $state.raw('co-pilot');
  #sessionId: string = $state.raw('');
  #flash: ReadonlyMap<string, number> = $state.raw(NO_TIMES);
  #actionCount: number = $state.raw(0);
  #chat: readonly ChatMessage[] = $state.raw([]);
  #agentBusy: boolean = $state.raw(false);
  #relay: RelayState = $state.raw({ connected: false });
  // No view reads it, so it is a plain field.
  #lastSessionId = '';

  readonly #deps: DeckStateDeps;

  constructor(deps: DeckStateDeps) {
    this.#deps = deps;
  }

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

  /** The last non-empty session id a "hello" brought; `forgetBridge` empties `sessionId`, not this. */
  get lastSessionId(): string {
    return this.#lastSessionId;
  }

  /** Folds one message the bridge sent into the state; the answer to the operator's proof is the client's alone. */
  receive(received: ReceivedMessage): void {
    if (received.type === 'operatorAccepted') return;
    const message: FoldedMessage =
      received.type === 'frame'
        ? {
            type: 'frame',
            frame: { device: received.frame.device, picture: this.#deps.showPicture(received.frame.image) },
          }
        : received;
    this.#apply(foldMessage(this, message, this.#deps.now()));
  }

  /**
   * Empties what belongs to the bridge the client leaves: devices, frames, frame times, log,
   * queue, flash, session id and action count. Mode, conversation, busy flag and relay stay.
   */
  forgetBridge(): void {
    this.#devices = [];
    this.#setFrames(NO_FRAMES);
    this.#frameTimes = NO_TIMES;
    this.#log = [];
    this.#pending = [];
    this.#flash = NO_TIMES;
    this.#sessionId = '';
    this.#actionCount = 0;
  }

  // The operator's commands show their effect at once, before the daemon answers.

  /** Lists a message at the end of the conversation. */
  addChat(message: ChatMessage): void {
    this.#chat = [...this.#chat, message];
  }

  /** Takes request `id` out of the queue; the queue stays as it is when `id` is not in it. */
  withdraw(id: string): void {
    const remaining = this.#pending.filter((request) => request.id !== id);
    if (remaining.length !== this.#pending.length) this.#pending = remaining;
  }

  showMode(mode: ControlMode): void {
    this.#mode = mode;
  }

  showRelayOff(): void {
    this.#relay = { connected: false };
  }

  /** Assigns only the fields `change` names: a view reading any other one stays as it is. */
  #apply(change: DeckChange): void {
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
