// The page's rules between sign-in and the bridge, set up while the page is created:
//
// Link rule (on every change of the sign-in status): arriving at "signedin" with the started flag
// clear sets it and connects the client to the active project's address at that moment; leaving
// "signedin" with the flag set clears it, withdraws the relay and disposes the client. Switching
// projects while signed in is the switcher's business (it reconnects the client itself).
//
// Relay rule (on every change of the status, the client's link or the token): signed in, linked and
// holding a token, the page asks the daemon to hold the relay with that token. So the request is
// made again after every re-established link and every new token — unless the operator has switched
// remote control off (settings), which holds across links, tokens, sign-ins and restarts until
// switched on again.
//
// On leaving "signedin" the page sends "disableRelay" before letting go of the bridge, so the
// daemon does not keep driving the relay with a signed-out operator's token.

import { untrack } from 'svelte';

export interface LinkRuleStores {
  readonly auth: { readonly status: string; readonly token: string };
  readonly client: {
    readonly connected: boolean;
    connect(url: string): void;
    dispose(): void;
    enableRelay(token: string, relayUrl: string): void;
    disableRelay(): void;
  };
  readonly projects: { readonly active: { readonly bridgeUrl: string } };
  /** The operator's remote-control switch: while off, the relay is not asked for. */
  readonly remote?: { readonly off: boolean };
}

export interface LinkRuleOptions {
  relayUrl: string;
  /** The address of a new signed-in period, given the active project's. */
  addressFor?: (projectAddress: string) => string;
}

/** Installs both rules as effects of the calling component (or effect root). */
export function applyLinkRules(stores: LinkRuleStores, { relayUrl, addressFor = (a) => a }: LinkRuleOptions): void {
  const { auth, client, projects, remote } = stores;
  // Not observable: setting or clearing it never re-runs a rule.
  let started = false;

  $effect(() => {
    const signedIn = auth.status === 'signedin';
    untrack(() => {
      if (signedIn && !started) {
        started = true;
        try {
          client.connect(addressFor(projects.active.bridgeUrl));
        } catch (error) {
          // An address the socket layer refuses leaves the client unlinked ("NO LINK") until
          // another project is picked; the page carries on.
          console.error(error);
        }
      } else if (!signedIn && started) {
        started = false;
        client.disableRelay();
        client.dispose();
      }
    });
  });

  $effect(() => {
    const token = auth.token;
    if (auth.status === 'signedin' && client.connected && token !== '' && remote?.off !== true) {
      untrack(() => client.enableRelay(token, relayUrl));
    }
  });
}
