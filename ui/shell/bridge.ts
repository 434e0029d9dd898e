// The page side of the shell bridge. Inside the cockpit the shell places its bridge object on
// the page (only on its own pages); outside it (a plain browser) there is none and `inShell` is
// false.

export interface ShellBridge {
  invoke(service: string, op: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Resolves with the function that stops listening, once the shell has taken the listener. */
  listen?(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __VELLUMCORD_SHELL__?: ShellBridge;
  }
}

function bridge(): ShellBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__VELLUMCORD_SHELL__;
}

/** Whether the page runs inside the cockpit shell. */
export const inShell: boolean = bridge() !== undefined;

/** Thrown when a shell call fails or is refused by the shell's grants; `message` is the shell's text. */
export class ShellError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ShellError';
  }
}

/**
 * Calls a shell service operation. Resolves with its value; rejects with a ShellError carrying
 * the shell's error text (a refused call, a failing service, or no shell at all).
 */
export async function invoke<T = unknown>(service: string, op: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = bridge();
  if (!shell) throw new ShellError(`${service}.${op} needs the cockpit shell`);
  try {
    return (await shell.invoke(service, op, args)) as T;
  } catch (error) {
    throw new ShellError(error instanceof Error ? error.message : String(error));
  }
}

/**
 * Listens to an event the shell sends to the page (new deep-link addresses, download progress).
 * Resolves with the function that stops listening. Outside the shell nothing is ever sent and the
 * returned function does nothing.
 */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const shell = bridge();
  if (!shell?.listen) return () => {};
  let stop: () => Promise<void>;
  try {
    stop = await shell.listen(event, (payload) => handler(payload as T));
  } catch (error) {
    throw new ShellError(error instanceof Error ? error.message : String(error));
  }
  return () => {
    void stop().catch(() => {});
  };
}
