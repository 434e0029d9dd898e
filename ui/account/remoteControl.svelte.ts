// Whether the operator has switched remote control off. Once off, the page no longer asks the
// daemon for the relay — not after a re-established link, a new token, a new sign-in or a restart —
// until the operator switches it on again. The choice is kept in local storage; a storage that
// cannot be read counts as "on", the behaviour of a first start.
import { readStored, removeStored, writeStored, type StorageLike } from '../core/persisted';

export const REMOTE_OFF_KEY = 'vellumcord.cockpit.remoteControlOff';

const isTrue = (value: unknown): value is true => value === true;

export class RemoteControlChoice {
  #off: boolean = $state.raw(false);
  readonly #storage: StorageLike | null | undefined;

  /** `storage`: the page's local storage when omitted; null keeps the choice in memory only. */
  constructor(storage?: StorageLike | null) {
    this.#storage = storage;
    this.#off = readStored(REMOTE_OFF_KEY, isTrue, ...this.#storageArg()) === true;
  }

  get off(): boolean {
    return this.#off;
  }

  switchOff(): void {
    this.#off = true;
    writeStored(REMOTE_OFF_KEY, true, ...this.#storageArg());
  }

  switchOn(): void {
    this.#off = false;
    removeStored(REMOTE_OFF_KEY, ...this.#storageArg());
  }

  // Leaves the helpers' own default (the page's storage) in place when none was given.
  #storageArg(): [] | [StorageLike | null] {
    return this.#storage === undefined ? [] : [this.#storage];
  }
}

export const remoteControl = new RemoteControlChoice();
