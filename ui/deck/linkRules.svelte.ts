// The page's rules between sign-in and the bridge, set up while the page is created:
//
// Link rule (on every change of the sign-in status): arriving at "signedin" with the started flag
// clear sets it and connects the client to the active project's address at that moment; leaving
// "signedin" with the flag set clears it, withdraws the relay and disposes the client.
//
// Project rule (on every selection or creation the project registry counts): while the started
// flag is set, the client reconnects to the now active project's address — also when the operator
// picked the project that was already active, so its bridge is linked afresh. A selection made
// while not signed in moves nothing; the next signed-in period connects to the active project.
//
// Relay rules. "enableRelay" leaves once per link and once per token change while linked: the
// client re-sends the armed relay after each open it vouches for, so the page only arms it — on
// arriving at "signedin" and on every new token — and never again because a link came up, be it
// after a drop or after the project rule's reconnection. While
// the operator has switched remote control off (settings; held across links, tokens, sign-ins and
// restarts until switched on) nothing is armed, and every link that comes up is told
// "disableRelay", so a daemon still holding the relay from before drops it.
//
// On leaving "signedin" the page sends "disableRelay" before letting go of the bridge, so the
// daemon does not keep driving the relay with a signed-out operator's token.

import { untrack } from 'svelte';

export interface LinkRuleStores {
  readonly auth: { readonly status: string; readonly token: string };
  readonly client: {
    readonly connected: boolean;
    connect(url: string): void;
    reconnect(url: string): void;
    dispose(): void;
    enableRelay(token: string, relayUrl: string): void;
    disableRelay(): void;
  };
  readonly projects: {
    readonly active: { readonly bridgeUrl: string };
    /** Grows by one on every selection (the active project's included) and every creation. */
    readonly selections: number;
  };
  /** The operator's remote-control switch: while off, the relay is not asked for. */
  readonly remote?: { readonly off: boolean };
}

export interface LinkRuleOptions {
  relayUrl: string;
  /** The address of a new signed-in period, given the active project's. */
  addressFor?: (projectAddress: string) => string;
}

/** Installs the rules as effects of the calling component (or effect root). */
export function applyLinkRules(stores: LinkRuleStores, { relayUrl, addressFor = (a) => a }: LinkRuleOptions): void {
  const { auth, client, projects, remote } = stores;
  // Not observable: setting or clearing it never re-runs a rule.
  let started = false;
  // The registry's selection count the client's address already follows.
  let selectionsSeen = untrack(() => projects.selections);

  // Before the view updates: the link (and the frame polling's clock) starts while the deck that
  // sign-in reveals is still being built, not after.
  $effect.pre(() => {
    const signedIn = auth.status === 'signedin';
    untrack(() => {
      if (signedIn && !started) {
        started = true;
        // The connection goes to the project active now: no selection before it is left to follow.
        selectionsSeen = projects.selections;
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
    const selections = projects.selections;
    untrack(() => {
      if (selections === selectionsSeen) return;
      selectionsSeen = selections;
      if (!started) return;
      try {
        client.reconnect(projects.active.bridgeUrl);
      } catch (error) {
        // A stored address the socket layer refuses leaves the client unlinked until another
        // project is picked.
        console.error(error);
      }
    });
  });

  $effect(() => {
    const token = auth.token;
    if (auth.status === 'signedin' && token !== '' && untrack(() => remote?.off) !== true) {
      untrack(() => client.enableRelay(token, relayUrl));
    }
  });

  $effect(() => {
    if (auth.status === 'signedin' && client.connected && untrack(() => remote?.off) === true) {
      untrack(() => client.disableRelay());
    }
  });
}
