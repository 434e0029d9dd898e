// One sign-in record in the page's local storage, kept encrypted for the current user.
//
// Inside the shell the JSON text goes through the shell's data protection ("v1:…") before it is
// stored, and comes back through it when read. A value that is still plain JSON, as earlier
// versions stored it, is read and at once replaced by its protected form.
//
// Outside the shell there is no protection: a plain-JSON value is still read (so browser work can
// reach the deck with a seeded session), but what the page writes is kept in memory only and
// nothing is stored in clear; a removal still removes the stored value.
//
// Writes are serialised and the last one wins: a write that finds a newer one queued behind it
// when its turn (or its encryption) comes does not store, so a save still in flight at sign-out
// can never bring a cleared record back. Reads wait for the writes before them.

import type { StorageLike } from '../core/persisted';

export interface RecordDeps {
  readonly inShell: boolean;
  storage(): StorageLike | null;
  protect(text: string): Promise<string>;
  unprotect(value: string): Promise<string>;
  isProtected(value: string): boolean;
}

export class ProtectedRecord<T> {
  readonly #key: string;
  readonly #parse: (value: unknown) => T | null;
  readonly #deps: RecordDeps;
  #queue: Promise<void> = Promise.resolve();
  #version = 0;
  /** Outside the shell, the value last written (null: removed); undefined until a first write. */
  #memory: { value: T | null } | undefined = undefined;

  constructor(key: string, parse: (value: unknown) => T | null, deps: RecordDeps) {
    this.#key = key;
    this.#parse = parse;
    this.#deps = deps;
  }

  /** The record, or null when it is missing, cannot be decrypted or does not have its shape. */
  async read(): Promise<T | null> {
    await this.#queue;
    if (this.#memory !== undefined) return this.#memory.value;
    const version = this.#version;
    let stored: string | null;
    try {
      stored = this.#deps.storage()?.getItem(this.#key) ?? null;
    } catch {
      return null;
    }
    if (stored === null) return null;

    if (this.#deps.isProtected(stored)) {
      if (!this.#deps.inShell) return null;
      let value: T | null;
      try {
        value = this.#parseText(await this.#deps.unprotect(stored));
      } catch {
        return null;
      }
      // A write made while the value was being decrypted is the newer truth.
      return version === this.#version ? value : this.read();
    }

    let value: T | null;
    try {
      value = this.#parseText(stored);
    } catch {
      return null;
    }
    if (value !== null && this.#deps.inShell) {
      // An earlier version's plain record: replace it by its protected form at once.
      this.write(value).catch(() => {});
    }
    return value;
  }

  /** Advances with every write: a value read earlier is still current while it stays the same. */
  get version(): number {
    return this.#version;
  }

  /** Stores the record (null removes it). Resolves once stored or superseded by a later write. */
  write(value: T | null): Promise<void> {
    const version = ++this.#version;
    if (!this.#deps.inShell) {
      this.#memory = { value };
      try {
        if (value === null) this.#remove();
      } catch (error) {
        return Promise.reject(error);
      }
      return Promise.resolve();
    }
    const done = this.#queue.then(async () => {
      if (version !== this.#version) return;
      if (value === null) {
        this.#remove();
        return;
      }
      const sealed = await this.#deps.protect(JSON.stringify(value));
      if (version !== this.#version) return;
      this.#deps.storage()?.setItem(this.#key, sealed);
    });
    this.#queue = done.catch(() => {});
    return done;
  }

  #remove(): void {
    this.#deps.storage()?.removeItem(this.#key);
  }

  #parseText(text: string): T | null {
    return this.#parse(JSON.parse(text));
  }
}
