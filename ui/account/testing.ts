// Stand-ins for the page's local storage in tests of the account stores.

export class MemoryStorage {
  readonly items = new Map<string, string>();
  /** When set, every write throws as a full or refusing storage does. */
  refuseWrites = false;
  writes = 0;

  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.items.set(key, value);
  }

  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    if (this.refuseWrites) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    this.writes++;
    this.items.set(key, value);
  }

  removeItem(key: string): void {
    if (this.refuseWrites) throw new DOMException('The storage is unavailable.', 'SecurityError');
    this.writes++;
    this.items.delete(key);
  }

  json(key: string): unknown {
    const text = this.items.get(key);
    return text === undefined ? undefined : JSON.parse(text);
  }
}
