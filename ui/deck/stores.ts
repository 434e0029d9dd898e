// The composition root. The page's long-lived stores are created once (main.ts) and handed to every
// view through one Svelte context, so a view never imports a store instance of its own and a test
// gives a view its fakes the same way the page gives it the real stores.
//
//   mount(DeckPage, { target, context: storesContext(stores) });   // or provideStores(stores) in a root
//   const { client, auth } = useStores();                           // in any view's script

import { getContext, setContext } from 'svelte';
import type { BridgeClient } from '../bridge/client.svelte';
import type { ProjectRegistry } from '../account/projects.svelte';
import type { AuthStatus } from '../account/auth.svelte';
import type { RemoteControlChoice } from '../account/remoteControl.svelte';

/** What the deck reads of the sign-in state machine (the account's `AuthSession` fits it). */
export interface AuthStore {
  readonly status: AuthStatus;
  /** The access token; empty while there is none. */
  readonly token: string;
  readonly user: { readonly email?: string | null } | null | undefined;
  /** The account service's answer, kept whole; only its `email` is read. */
  readonly account: Readonly<Record<string, unknown>> | null | undefined;
  /** The last sign-in failure, shown by the sign-in screen. */
  readonly error: string | null;
  init(): Promise<void> | void;
  startLogin(): Promise<void> | void;
  cancelLogin(): void;
  logout(): Promise<void> | void;
}

export type UpdateStatus = 'idle' | 'checking' | 'uptodate' | 'available' | 'downloading' | 'ready' | 'error';

/** What the deck reads of the update flow (the `UpdateController` fits it). */
export interface UpdatesStore {
  readonly status: UpdateStatus;
  /** The offered version, when one is offered. */
  readonly version: string | null | undefined;
  readonly error: string | null | undefined;
  /** Share of the package downloaded, from 0 to 1. */
  readonly progress: number;
  check(silent?: boolean): Promise<void> | void;
  install(): Promise<void> | void;
  dismiss(): void;
}

export interface Stores {
  readonly client: BridgeClient;
  readonly projects: ProjectRegistry;
  readonly auth: AuthStore;
  /** Absent until the page is built with the update flow. */
  readonly updates?: UpdatesStore;
  /** Whether the operator has switched remote control off. */
  readonly remote: RemoteControlChoice;
}

const STORES = Symbol('vellumcord.stores');

/** Makes the stores available to the calling component and everything below it. */
export function provideStores(stores: Stores): Stores {
  setContext(STORES, stores);
  return stores;
}

/** The stores provided above the calling component. */
export function useStores(): Stores {
  const stores = getContext<Stores | undefined>(STORES);
  if (stores === undefined) throw new Error('no stores were provided to this view');
  return stores;
}

/** The context for `mount` or a test's `render`: the same stores `provideStores` would provide. */
export function storesContext(stores: Stores): Map<unknown, unknown> {
  return new Map<unknown, unknown>([[STORES, stores]]);
}
