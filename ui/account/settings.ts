// The settings dialog's rules: the remote-control switch and the diagnostics text.
import type { BridgeClient } from '../bridge/client.svelte';
import type { ControlMode, RelayState } from '../bridge/protocol';
import type { BridgeTrust } from '../bridge/tokenGate';
import { NO_VALUE } from '../core/clock';
import type { AuthStore } from './context';
import { knownEmail } from './identity';
import type { RemoteControlChoice } from './remoteControl.svelte';

/**
 * The switch shows the operator's choice (on unless switched off), not the relay's state, so a
 * relay the daemon keeps retrying can always be switched off. Off: the choice is kept and the
 * daemon is told to drop the relay, connected or not. On: the choice is kept and, with a token, the
 * relay is asked for (the link rules ask once a token arrives).
 */
export function toggleRemoteControl(
  client: Pick<BridgeClient, 'enableRelay' | 'disableRelay'>,
  token: string,
  relayUrl: string,
  remote: Pick<RemoteControlChoice, 'off' | 'switchOff' | 'switchOn'>,
): void {
  if (remote.off) {
    remote.switchOn();
    client.enableRelay(token, relayUrl);
  } else {
    remote.switchOff();
    client.disableRelay();
  }
}

/** The Daemon row's note while linked to a bridge that may not have the operator's token. */
export const NOT_OUR_DAEMON = "not this cockpit's daemon";
/** The Relay row's note when the token was kept from the bridge. */
export const RELAY_WITHHELD = "token withheld — not this cockpit's daemon";
/** The Relay row's note when the operator has switched remote control off. */
export const RELAY_SWITCHED_OFF = 'switched off';
/** The Daemon row's pill while unlinked, and the Relay row's note then. */
export const NO_LINK = 'NO LINK';
/** The Relay row's note between the link and the answer about the bridge (the shell is asked). */
export const RELAY_WAITING = 'waiting for the daemon';

export interface RelayReadout {
  /** The pill: "connected" (with `ok`) or "off". */
  connected: boolean;
  /** What the page did or why, in the row's own words. */
  note?: string;
  /** The daemon's relay error, as it reported it. */
  error?: string;
}

/** What the Relay row knows of the link: whether there is one, and what is known of its peer. */
export interface RelayLink {
  readonly connected: boolean;
  readonly trust: BridgeTrust;
}

/**
 * The Relay row for each case of (operator's choice, link and bridge vouched for, relay status).
 * A bridge that is not vouched for never had the token, so whatever it says of a relay is not this
 * machine's: the row reads off, token withheld, and shows none of its texts. An "off" pill says
 * why: the operator's choice, no link (the Daemon row's words), or the answer about the bridge
 * still to come.
 */
export function relayReadout(choiceOff: boolean, link: RelayLink, relay: RelayState): RelayReadout {
  if (link.trust === 'unvouched') return { connected: false, note: RELAY_WITHHELD };
  const readout: RelayReadout = { connected: relay.connected };
  if (relay.error !== undefined) readout.error = relay.error;
  if (relay.connected) return readout;
  if (choiceOff) readout.note = RELAY_SWITCHED_OFF;
  else if (!link.connected) readout.note = NO_LINK;
  else if (link.trust === 'unknown') readout.note = RELAY_WAITING;
  return readout;
}

export interface DiagnosticsInput {
  version: string;
  auth: Pick<AuthStore, 'user' | 'account'>;
  connected: boolean;
  bridgeUrl: string;
  relay: RelayState;
  relayUrl: string;
  sessionId: string;
  mode: ControlMode;
  actionCount: number;
  deviceCount: number;
}

/** Six lines joined by line feeds, none after the last. */
export function diagnosticsText(d: DiagnosticsInput): string {
  const relayError = d.relay.error === undefined ? '' : ` — ${d.relay.error}`;
  return [
    `Vellumcord ${d.version}`,
    `account: ${knownEmail(d.auth) ?? NO_VALUE}`,
    `daemon: ${d.connected ? 'linked' : NO_LINK} @ ${d.bridgeUrl}`,
    `relay: ${d.relay.connected ? 'connected' : 'off'}${relayError} @ ${d.relayUrl}`,
    `session: ${d.sessionId === '' ? NO_VALUE : d.sessionId} · mode: ${d.mode} · driven: ${d.actionCount}`,
    `devices: ${d.deviceCount}`,
  ].join('\n');
}
