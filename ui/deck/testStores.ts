// Render options that give a view its stores through the page's context, as DeckPage's mount does.
import { ProjectRegistry } from '../account/projects.svelte';
import type { BridgeClient } from '../bridge/client.svelte';
import { FakeAuth } from '../account/fakes.svelte';
import { RemoteControlChoice } from '../account/remoteControl.svelte';
import { SingleKeyShortcuts } from '../bridge/singleKeyShortcuts.svelte';
import { storesContext, type Stores } from './stores';

type DeckStores = Partial<Stores> & { client: BridgeClient };

/** `render(View, inDeck({ client }, props))`: a fresh project registry, a signed-in operator and the A and D keys on unless given. */
export function inDeck(stores: DeckStores): { context: Map<unknown, unknown> };
export function inDeck<P extends object>(stores: DeckStores, props: P): { props: P; context: Map<unknown, unknown> };
export function inDeck(stores: DeckStores, props?: object): { props?: object; context: Map<unknown, unknown> } {
  const context = storesContext({
    projects: new ProjectRegistry(() => null),
    auth: new FakeAuth(),
    remote: new RemoteControlChoice(null),
    shortcuts: new SingleKeyShortcuts(null),
    ...stores,
  });
  return props === undefined ? { context } : { props, context };
}
