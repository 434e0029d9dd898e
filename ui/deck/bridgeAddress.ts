// Which bridge the page links to. Normally the active project's address; a
// page opened in a plain browser for development or end-to-end runs may name
// another with "?bridge=ws://127.0.0.1:PORT" (a daemon on a free port). Only
// a ws:// or wss:// address is taken; anything else is ignored.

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

/** The address for a new signed-in period: the query's, else the active project's. */
export function bridgeAddressFor(projectAddress: string, search: string): string {
  return bridgeAddressFromQuery(search) ?? projectAddress;
}
