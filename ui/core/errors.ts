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
