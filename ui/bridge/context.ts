// What the bridge's views read: the client, the files and folders the conversation names, and
// whether the A and D keys are on.
// The page's root builds it (deck/stores.ts) and hands it down through this one Svelte context.
import { getContext } from 'svelte';
import type { BridgeClient } from './client.svelte';
import type { SingleKeyShortcuts } from './singleKeyShortcuts.svelte';

/** The files and folders the agent is told about with each message (the active project's). */
export interface ConversationScope {
  readonly paths: readonly string[];
}

export interface BridgeStores {
  readonly client: BridgeClient;
  readonly scope: ConversationScope;
  /** Whether the A and D keys decide requests (the clearance card shows their hints only then). */
  readonly shortcuts: SingleKeyShortcuts;
}

const BRIDGE = Symbol('vellumcord.bridge');

/** An empty scope, for a page or test that names no files. */
export const NO_SCOPE: ConversationScope = Object.freeze({ paths: Object.freeze([]) as readonly string[] });

/** The bridge's stores provided above the calling component. */
export function useBridge(): BridgeStores {
  const stores = getContext<BridgeStores | undefined>(BRIDGE);
  if (stores === undefined) throw new Error('no bridge stores were provided to this view');
  return stores;
}

/** The context entry for `mount` or a test's `render`. */
export function bridgeContextEntry(stores: BridgeStores): [symbol, BridgeStores] {
  return [BRIDGE, stores];
}
