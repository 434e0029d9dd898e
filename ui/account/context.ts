// What the account's views read: the project registry, the sign-in state, the update flow and the
// remote-control choice. The page's root builds it (deck/stores.ts) and hands it down through this
// one Svelte context; the account's views read the bridge through the bridge's own.
import { getContext } from 'svelte';
import type { AuthStatus } from './auth.svelte';
import type { ProjectRegistry } from './projects.svelte';
import type { RemoteControlChoice } from './remoteControl.svelte';
import type { UpdateStatus } from './updates.svelte';

/** What the views read of the sign-in state machine (`AuthSession` fits it). */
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

/** What the views read of the update flow (the `UpdateController` fits it). */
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

export interface AccountStores {
  readonly projects: ProjectRegistry;
  readonly auth: AuthStore;
  /** Absent until the page is built with the update flow. */
  readonly updates?: UpdatesStore;
  /** Whether the operator has switched remote control off. */
  readonly remote: RemoteControlChoice;
}

const ACCOUNT = Symbol('vellumcord.account');

/** The account's stores provided above the calling component. */
export function useAccount(): AccountStores {
  const stores = getContext<AccountStores | undefined>(ACCOUNT);
  if (stores === undefined) throw new Error('no account stores were provided to this view');
  return stores;
}

/** The context entry for `mount` or a test's `render`. */
export function accountContextEntry(stores: AccountStores): [symbol, AccountStores] {
  return [ACCOUNT, stores];
}
