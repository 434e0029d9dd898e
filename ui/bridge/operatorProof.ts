// The proof a daemon that reserves clearance asks of the operator's page: the shell makes it from
// the key it handed its daemon, for a bridge it vouches for, and the page only carries it. A plain
// browser has no shell, so it proves nothing and stays an observer of such a daemon.

import { inShell } from '../shell/bridge';
import { shellOperatorProof } from '../shell/bridgeTrust';

export interface OperatorProofDeps {
  inShell: boolean;
  askShell(url: string, sessionId: string, challenge: string): Promise<string>;
}

/** The proof for one connection, or null when none can be had (no shell, or the shell refused). */
export function operatorProofFor(
  url: string,
  sessionId: string,
  challenge: string,
  deps: OperatorProofDeps = { inShell, askShell: shellOperatorProof },
): Promise<string | null> {
  if (!deps.inShell) return Promise.resolve(null);
  let href: string;
  try {
    // The address the browser's socket really went to, as the browser reads it.
    href = new URL(url).href;
  } catch {
    return Promise.resolve(null);
  }
  return deps.askShell(href, sessionId, challenge).then(
    (proof) => (typeof proof === 'string' && proof !== '' ? proof : null),
    () => null,
  );
}
