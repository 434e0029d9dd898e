// Stand-ins for the page's local storage in tests of the account stores, and the account views'
// stores for a test's render.
import type { BridgeClient } from '../bridge/client.svelte';
import { bridgeContextEntry, NO_SCOPE } from '../bridge/context';
import { SingleKeyShortcuts } from '../bridge/singleKeyShortcuts.svelte';
import { accountContextEntry, type AccountStores } from './context';
import { FakeAuth } from './fakes.svelte';
import { ProjectRegistry } from './projects.svelte';
import { RemoteControlChoice } from './remoteControl.svelte';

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

type AccountViewStores = Partial<AccountStores> & { client?: BridgeClient; shortcuts?: SingleKeyShortcuts };

/**
 * `render(View, inAccount({ client }, props))`: the account's stores and the bridge's (when a client
 * is given) through their contexts, as the page hands them down; a fresh project registry and a signed-in operator unless given.
 */
export function inAccount(stores: AccountViewStores): { context: Map<unknown, unknown> };
export function inAccount<P extends object>(
  stores: AccountViewStores,
  props: P,
): { props: P; context: Map<unknown, unknown> };
export function inAccount(
  stores: AccountViewStores,
  props?: object,
): { props?: object; context: Map<unknown, unknown> } {
  const { client, shortcuts = new SingleKeyShortcuts(null), ...given } = stores;
  const account: AccountStores = {
    projects: new ProjectRegistry(() => null),
    auth: new FakeAuth(),
    remote: new RemoteControlChoice(null),
    ...given,
  };
  // A view that reads no bridge is rendered without one.
  const context = new Map<unknown, unknown>([accountContextEntry(account)]);
  if (client !== undefined) context.set(...bridgeContextEntry({ client, scope: NO_SCOPE, shortcuts }));
  return props === undefined ? { context } : { props, context };
}
