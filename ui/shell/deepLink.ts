import { inShell, invoke, listen } from './bridge';

/** The event that carries each later list of deep-link addresses. */
export const deepLinkEvent = 'deep-link://new-url';

/**
 * The addresses the cockpit was started with (a list of one "vellumcord:" address), or null.
 * Outside the shell there are none.
 */
export async function getCurrent(): Promise<string[] | null> {
  if (!inShell) return null;
  return invoke<string[] | null>('deep-link', 'get_current');
}

/**
 * Calls `handler` with each later list of addresses (a second launch handed them to this window).
 * Addresses that arrived before the first subscription are delivered to it, not lost.
 */
export function onOpenUrl(handler: (urls: string[]) => void): Promise<() => void> {
  return listen<string[]>(deepLinkEvent, handler);
}
