// The composition root's hand-out. The page's long-lived stores are created once (main.ts); each
// feature gets its own through its own context module (bridge/context.ts, account/context.ts), so
// a feature's view never imports a store instance, nor anything of a feature to its right, and a
// test gives a view its fakes the same way the page gives it the real stores.
//
//   mount(DeckPage, { target, context: storesContext(stores) });
//   const { client, auth } = useStores();      // in a deck view's script
//   const { client } = useBridge();            // in a bridge view's (useAccount() in an account view's)

import { getContext } from 'svelte';
import type { BridgeClient } from '../bridge/client.svelte';
import { bridgeContextEntry, type BridgeStores } from '../bridge/context';
import type { SingleKeyShortcuts } from '../bridge/singleKeyShortcuts.svelte';
import { accountContextEntry, type AccountStores } from '../account/context';

export interface Stores extends AccountStores {
  readonly client: BridgeClient;
  readonly shortcuts: SingleKeyShortcuts;
}

const STORES = Symbol('vellumcord.stores');

// The bridge's views name the active project's files and folders in a message.
function bridgeStores({ client, projects, shortcuts }: Stores): BridgeStores {
  return {
    client,
    shortcuts,
    scope: {
      get paths() {
        return projects.active.paths ?? [];
      },
    },
  };
}

function accountStores({ projects, auth, updates, remote }: Stores): AccountStores {
  return { projects, auth, updates, remote };
}

/** The stores provided above the calling component (for the deck's own views). */
export function useStores(): Stores {
  const stores = getContext<Stores | undefined>(STORES);
  if (stores === undefined) throw new Error('no stores were provided to this view');
  return stores;
}

/** The context for `mount` or a test's `render`: the whole set for the deck, each feature's own for it. */
export function storesContext(stores: Stores): Map<unknown, unknown> {
  return new Map<unknown, unknown>([
    [STORES, stores],
    bridgeContextEntry(bridgeStores(stores)),
    accountContextEntry(accountStores(stores)),
  ]);
}
