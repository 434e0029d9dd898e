// Whether the operator has switched remote control off. Once off, the page no longer asks the
// daemon for the relay — not after a re-established link, a new token, a new sign-in or a restart —
// until the operator switches it on again.
import { OffSwitch } from '../core/offSwitch.svelte';
import type { StorageLike } from '../core/persisted';

export const REMOTE_OFF_KEY = 'vellumcord.cockpit.remoteControlOff';

export class RemoteControlChoice extends OffSwitch {
  /** `storage`: the page's local storage when omitted; null keeps the choice in memory only. */
  constructor(storage?: StorageLike | null) {
    super(REMOTE_OFF_KEY, storage);
  }
}

export const remoteControl = new RemoteControlChoice();
