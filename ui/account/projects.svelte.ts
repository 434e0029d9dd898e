// The project registry: which daemon bridge to talk to and which files and folders the agent is
// told about. `list` and `activeId` are replaced wholesale, never edited in place, so every view
// that reads them re-renders on a change. The whole record is written back to the page's local
// storage after every change (through the page's one helper for stored values); a storage that is
// missing, full or refusing is ignored and the in-memory state stays the truth for the rest of the run.

export interface Project {
  readonly id: string;
  readonly name: string;
  readonly bridgeUrl: string;
  /** Absent on records written by hand or by earlier versions: the swatch then has no fill. */
  readonly color?: string;
  readonly paths: readonly string[];
  /** Members this version does not know are carried along and written back unchanged. */
  readonly [member: string]: unknown;
}

import { DEFAULT_BRIDGE_URL } from '../bridge/client.svelte';
import { isObject } from '../core/isObject';
import { pageStorage, readStored, writeStored, type StorageLike } from '../core/persisted';

export { DEFAULT_BRIDGE_URL };
export const STORAGE_KEY = 'vellumcord.projects.v1';
export const PALETTE = ['#1fb97a', '#45c4f0', '#e6ad34', '#a78bfa', '#ff7a90', '#5eead4'] as const;

export const DEFAULT_PROJECT: Project = Object.freeze({
  id: 'local',
  name: 'Local',
  bridgeUrl: DEFAULT_BRIDGE_URL,
  color: PALETTE[0],
  paths: Object.freeze([]) as readonly string[],
});

/** The part of the page's local storage the registry uses. */
export type KeyValueStorage = Pick<StorageLike, 'getItem' | 'setItem'>;

/** The stored record as far as loading needs it: a list with at least one entry. */
interface StoredRecord {
  readonly list: readonly unknown[];
  readonly activeId?: unknown;
}

/**
 * Whether the browser's WebSocket would even try to open this address: it must parse and use
 * ws:// or wss://. The new-project form refuses anything else, so a project can never name an
 * address the bridge client cannot start to open.
 */
export function isWebSocketAddress(text: string): boolean {
  try {
    const { protocol } = new URL(text);
    return protocol === 'ws:' || protocol === 'wss:';
  } catch {
    return false;
  }
}

/** The lower-cased name with each run of characters outside a-z and 0-9 turned into one "-". */
function slug(name: string): string {
  return name
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-');
}

function isStoredRecord(value: unknown): value is StoredRecord {
  return isObject(value) && Array.isArray(value.list) && value.list.length > 0;
}

/** A stored project as this version reads it: the address defaulted or moved off the old port. */
function readStoredProject(stored: unknown): Project {
  const record = isObject(stored) ? stored : {};
  const address = record.bridgeUrl;
  const bridgeUrl =
    typeof address === 'string' && address.trim() !== ''
      ? address.replace('127.0.0.1:7879', '127.0.0.1:7878')
      : DEFAULT_BRIDGE_URL;
  const paths = Array.isArray(record.paths) ? record.paths.filter((p): p is string => typeof p === 'string') : [];
  return { ...record, id: String(record.id ?? ''), name: String(record.name ?? ''), bridgeUrl, paths };
}

export class ProjectRegistry {
  #list = $state.raw<readonly Project[]>([DEFAULT_PROJECT]);
  #activeId = $state.raw<string>(DEFAULT_PROJECT.id);
  #selections = $state.raw(0);
  readonly #storage: () => KeyValueStorage | null;

  /** The project whose id is `activeId`, else the first of the list. */
  readonly #active: Project = $derived(this.#list.find((p) => p.id === this.#activeId) ?? this.#list[0]);

  constructor(storage: () => KeyValueStorage | null = pageStorage) {
    this.#storage = storage;
    this.#load();
  }

  get list(): readonly Project[] {
    return this.#list;
  }

  get activeId(): string {
    return this.#activeId;
  }

  get active(): Project {
    return this.#active;
  }

  /**
   * How many times a project was picked (the active one included) or created in this run. Each one
   * moves the bridge client to the active project's address; the page's link rules watch it.
   */
  get selections(): number {
    return this.#selections;
  }

  /** Makes the project with this id active, even when it is already; an unknown id changes nothing. */
  select(projectId: string): void {
    if (!this.#list.some((p) => p.id === projectId)) return;
    this.#activeId = projectId;
    this.#selections++;
    this.#write();
  }

  /** Creates a project, appends it, makes it active and returns it. Callers pass a non-blank name. */
  add(name: string, bridgeUrl: string): Project {
    const count = this.#list.length;
    const address = bridgeUrl.trim();
    const project: Project = {
      id: this.#freshId(slug(name), count),
      name: name.trim(),
      bridgeUrl: address === '' ? DEFAULT_BRIDGE_URL : address,
      color: PALETTE[count % PALETTE.length],
      paths: [],
    };
    this.#list = [...this.#list, project];
    this.#activeId = project.id;
    this.#selections++;
    this.#write();
    return project;
  }

  /** Links a file or folder to a project: trimmed, not blank, no duplicates. */
  addPath(projectId: string, path: string): void {
    const trimmed = path.trim();
    if (trimmed !== '') {
      this.#list = this.#list.map((p) =>
        p.id === projectId && !p.paths.includes(trimmed) ? { ...p, paths: [...p.paths, trimmed] } : p,
      );
    }
    this.#write();
  }

  /** Unlinks the path equal to the given one from a project. */
  removePath(projectId: string, path: string): void {
    this.#list = this.#list.map((p) => (p.id === projectId ? { ...p, paths: p.paths.filter((q) => q !== path) } : p));
    this.#write();
  }

  /** Removes a project unless it is the only one; the first remaining one becomes active if it was. */
  remove(projectId: string): void {
    if (this.#list.length <= 1) return;
    const remaining = this.#list.filter((p) => p.id !== projectId);
    if (remaining.length === this.#list.length) return;
    this.#list = remaining;
    if (this.#activeId === projectId) this.#activeId = remaining[0].id;
    this.#write();
  }

  /**
   * "<slug>-<count>". After a removal the count repeats and the id may be taken already; the count
   * then goes on up until the id is free, so ids stay unique and keep their usual form.
   */
  #freshId(base: string, count: number): string {
    const taken = new Set(this.#list.map((p) => p.id));
    let n = count;
    while (taken.has(`${base}-${n}`)) n++;
    return `${base}-${n}`;
  }

  #load(): void {
    // A missing, unreadable or empty record leaves the default project, silently.
    const record = readStored(STORAGE_KEY, isStoredRecord, this.#storage());
    if (record !== null) {
      this.#list = record.list.map(readStoredProject);
      this.#activeId = String(record.activeId ?? '');
      // Stored again at once, so the rewritten addresses are kept.
      this.#write();
    }
    if (!this.#list.some((p) => p.id === this.#activeId)) this.#activeId = this.#list[0].id;
  }

  /** Storage full or unavailable: ignored, the in-memory state stays the truth. */
  #write(): void {
    writeStored(STORAGE_KEY, { list: this.#list, activeId: this.#activeId }, this.#storage());
  }
}

export const projects = new ProjectRegistry();
