import { describe, expect, test } from 'vitest';
import { readStored, removeStored, writeStored, type StorageLike } from './persisted';

class MemoryStorage implements StorageLike {
  items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

const failing: StorageLike = {
  getItem: () => {
    throw new Error('SecurityError');
  },
  setItem: () => {
    throw new Error('QuotaExceededError');
  },
  removeItem: () => {
    throw new Error('SecurityError');
  },
};

interface Named {
  name: string;
  color?: string;
}
const isNamed = (v: unknown): v is Named =>
  typeof v === 'object' && v !== null && typeof (v as { name?: unknown }).name === 'string';

describe('persisted values', () => {
  test.each([
    ['nothing stored', null],
    ['not JSON', '{name:'],
    ['the wrong shape', '{"title":"x"}'],
    ['JSON null', 'null'],
  ])('%s reads as null', (_case, stored) => {
    const storage = new MemoryStorage();
    if (stored !== null) storage.setItem('k', stored);
    expect(readStored('k', isNamed, storage)).toBeNull();
  });

  test('a value reads back as stored, without members it never had', () => {
    const storage = new MemoryStorage();
    writeStored('k', { name: 'Local' }, storage);
    const read = readStored('k', isNamed, storage);
    expect(read).toEqual({ name: 'Local' });
    expect(read !== null && 'color' in read).toBe(false);
    removeStored('k', storage);
    expect(readStored('k', isNamed, storage)).toBeNull();
  });

  test('a storage that throws is silent on every call', () => {
    expect(() => writeStored('k', { name: 'x' }, failing)).not.toThrow();
    expect(() => removeStored('k', failing)).not.toThrow();
    expect(readStored('k', isNamed, failing)).toBeNull();
  });
});
