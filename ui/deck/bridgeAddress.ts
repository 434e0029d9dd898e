// Which bridge the page links to. Normally the active project's address; the dev flavor's page
// (config/dev.json), opened in a plain browser for development or end-to-end runs, may name another
// with "?bridge=ws://127.0.0.1:PORT" (a daemon on a free port). Only a ws:// or wss:// address is
// taken; anything else is ignored. Any other flavor ignores the query: a link handed to the
// operator must not point the page at a bridge of someone else's choosing.

import { appConfig } from '../shell/config';

export function bridgeAddressFromQuery(search: string): string | null {
  const named = new URLSearchParams(search).get('bridge');
  if (named === null) return null;
  let parsed: URL;
  try {
    parsed = new URL(named);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'ws:' && parsed.protocol !== 'wss:') return null;
  if (parsed.username !== '' || parsed.password !== '') return null;
  return named;
}

/**
 * The address for a new signed-in period: in the dev flavor the query's, if it names one, else the
 * active project's.
 */
export function bridgeAddressFor(projectAddress: string, search: string, flavor: string = appConfig.flavor): string {
  if (flavor !== 'dev') return projectAddress;
  return bridgeAddressFromQuery(search) ?? projectAddress;
}
