// The text of a failure as the operator reads it.

/** An error's message, or the `message` a thrown object carries; otherwise the thrown value as text. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'object' && error !== null) {
    const { message } = error as { message?: unknown };
    if (typeof message === 'string' && message) return message;
  }
  return String(error);
}

/** What the operator reads for a request that reached no server or a browser that would not open. */
export const NETWORK_ERROR = 'Network error — check your connection';

/**
 * A failure of the way out rather than of the page: the shell's HTTP service reaching no server, or
 * the system browser not opening. Its own message is the shell's detail; the operator reads
 * NETWORK_ERROR.
 */
export class NetworkError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'NetworkError';
  }
}

/**
 * The text of a failure without a reply: NETWORK_ERROR for a NetworkError, else the failure's own
 * message (a record the data protection could not open, storage refusing a write, a body that is
 * not JSON), so the operator is never sent to check a connection that is fine.
 */
export function failureText(error: unknown): string {
  return error instanceof NetworkError ? NETWORK_ERROR : errorMessage(error);
}
