// Whether the operator's token may go to the bridge a socket was just opened to. The token lets
// whoever holds it drive this machine through the relay, so it goes only to a bridge that is
// surely this cockpit's own daemon:
//
// - "wss://": the address names its peer and TLS proves it.
// - "ws://" inside the shell: only when the shell vouches for it (a "ws://127.0.0.1:<port>" whose
//   every listener is the daemon this cockpit started). A stranger that took the port first, or
//   after the daemon ended, is not.
// - "ws://" in a plain browser (development): only to 127.0.0.1, never to a name or another host,
//   which would receive the token in clear.
//
// The answer belongs to one socket: the client asks after each open and never keeps it for the next.

import { inShell } from '../shell/bridge';
import { shellVouchesFor } from '../shell/bridgeTrust';

/** What is known of the current socket's peer: nothing yet, vouched for, or not. */
export type BridgeTrust = 'unknown' | 'vouched' | 'unvouched';

export interface TokenGateDeps {
  inShell: boolean;
  askShell(url: string): Promise<boolean>;
}

/**
 * Whether the token may go to the bridge at `url`. Synchronous where the page can tell alone, a
 * promise while the shell is asked; a shell that fails to answer vouches for nothing.
 */
export function tokenMayGoTo(
  url: string,
  deps: TokenGateDeps = { inShell, askShell: shellVouchesFor },
): boolean | Promise<boolean> {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.username !== '' || parsed.password !== '') return false;
  if (parsed.protocol === 'wss:') return true;
  if (parsed.protocol !== 'ws:') return false;
  if (!deps.inShell) return parsed.hostname === '127.0.0.1';
  // The address the browser's socket really went to, as the browser reads it.
  return deps.askShell(parsed.href).then(
    (vouched) => vouched === true,
    () => false,
  );
}
