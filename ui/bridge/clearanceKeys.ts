// The A and D keys: approve or deny the oldest pending request from anywhere on the page,
// except while the operator is typing into a field or a menu or dialog lies over the page (the
// request is then hidden under it, and the keys are the menu's or the dialog's), and not at all
// once the operator has switched single-key shortcuts off.

import { overlayOpen } from '../core/overlay';
import type { BridgeClient } from './client.svelte';
import type { SingleKeyShortcuts } from './singleKeyShortcuts.svelte';

/** True when the key press is aimed at a text field or a check box: those keys are the operator's. */
function aimedAtField(target: EventTarget | null): boolean {
  const tag = (target as { tagName?: unknown } | null)?.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA';
}

const ALWAYS_ON: Pick<SingleKeyShortcuts, 'off'> = { off: false };

/**
 * Decides the oldest pending request on "a"/"A" (approve) and "d"/"D" (deny), while `shortcuts`
 * is on. Modifier keys are not looked at and the key's default action is left alone, so an
 * auto-repeating key decides one request per repeat.
 */
export function handleClearanceKey(
  event: KeyboardEvent,
  client: BridgeClient,
  shortcuts: Pick<SingleKeyShortcuts, 'off'> = ALWAYS_ON,
): void {
  if (shortcuts.off) return;
  if (aimedAtField(event.target)) return;
  if (overlayOpen()) return;
  if (client.pending.length === 0) return;
  if (event.key === 'a' || event.key === 'A') client.decideOldest(true);
  else if (event.key === 'd' || event.key === 'D') client.decideOldest(false);
}
