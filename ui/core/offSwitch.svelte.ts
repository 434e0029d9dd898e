// An on/off choice of the operator's that outlives a restart: on unless switched off, the
// behaviour of a first start. While off, `true` is kept in local storage under the choice's key;
// switching on removes it. A storage that cannot be read counts as "on".
import { readStored, removeStored, writeStored, type StorageLike } from './persisted';

const isTrue = (value: unknown): value is true => value === true;

export class OffSwitch {
  #off: boolean = $state.raw(false);
  readonly #key: string;
  readonly #storage: StorageLike | null | undefined;

  /** `storage`: the page's local storage when omitted; null keeps the choice in memory only. */
  constructor(key: string, storage?: StorageLike | null) {
    this.#key = key;
    this.#storage = storage;
    this.#off = readStored(key, isTrue, ...this.#storageArg()) === true;
  }

  get off(): boolean {
    return this.#off;
  }

  switchOff(): void {
    this.#off = true;
    writeStored(this.#key, true, ...this.#storageArg());
  }

  switchOn(): void {
    this.#off = false;
    removeStored(this.#key, ...this.#storageArg());
  }

  // Leaves the helpers' own default (the page's storage) in place when none was given.
  #storageArg(): [] | [StorageLike | null] {
    return this.#storage === undefined ? [] : [this.#storage];
  }
}
