// Plain values kept in the page's local storage as JSON. Reading checks the stored value with a type
// guard and gives null for anything absent, unreadable or of the wrong shape; the value is returned
// exactly as stored, so a member the record lacks stays absent. Storage failures (no storage, a full
// quota, a refused access) are silent: the page carries on with what it holds in memory.

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** The page's local storage, or null where there is none or it may not be used. */
export function pageStorage(): StorageLike | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The stored value under `key` when it passes `isValid`, else null. */
export function readStored<T>(
  key: string,
  isValid: (value: unknown) => value is T,
  storage: Pick<StorageLike, 'getItem'> | null = pageStorage(),
): T | null {
  try {
    const text = storage?.getItem(key) ?? null;
    if (text === null) return null;
    const value: unknown = JSON.parse(text);
    return isValid(value) ? value : null;
  } catch {
    return null;
  }
}

/** Stores `value` as JSON under `key`. */
export function writeStored(
  key: string,
  value: unknown,
  storage: Pick<StorageLike, 'setItem'> | null = pageStorage(),
): void {
  try {
    storage?.setItem(key, JSON.stringify(value));
  } catch {
    // Kept in memory only.
  }
}

/** Removes whatever is stored under `key`. */
export function removeStored(key: string, storage = pageStorage()): void {
  try {
    storage?.removeItem(key);
  } catch {
    // Nothing to do.
  }
}
