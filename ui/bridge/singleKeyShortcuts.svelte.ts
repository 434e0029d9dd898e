// Whether the A and D keys decide clearance requests. On unless the operator switches them off in
// the settings dialog (a single printable key can be pressed by accident, or by a speech input
// that types words); off, the keys do nothing and the clearance card shows no key hints. The
// choice outlives a restart.
import { OffSwitch } from '../core/offSwitch.svelte';
import type { StorageLike } from '../core/persisted';

export const SINGLE_KEYS_OFF_KEY = 'vellumcord.cockpit.singleKeyShortcutsOff';

/** The settings row's name and the switch's accessible name. */
export const SINGLE_KEYS_LABEL = 'Single-key shortcuts (A approves, D denies)';

export class SingleKeyShortcuts extends OffSwitch {
  /** `storage`: the page's local storage when omitted; null keeps the choice in memory only. */
  constructor(storage?: StorageLike | null) {
    super(SINGLE_KEYS_OFF_KEY, storage);
  }
}

export const singleKeyShortcuts = new SingleKeyShortcuts();
