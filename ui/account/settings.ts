// The settings dialog's rules: the remote-control switch and the diagnostics text.
import type { BridgeClient } from '../bridge/client.svelte';
import type { ControlMode, RelayState } from '../bridge/protocol';
import type { RemoteControlChoice } from '../deck/remoteControl.svelte';
import type { AuthStore } from '../deck/stores';
import { knownEmail, NO_VALUE } from '../deck/readouts';

/**
 * The switch: a connected relay is switched off; otherwise, with a token, it is asked for. The
 * operator's choice is remembered, so the page asks for the relay again only once switched on.
 */
export function toggleRemoteControl(
  client: Pick<BridgeClient, 'relay' | 'enableRelay' | 'disableRelay'>,
  token: string,
  relayUrl: string,
  remote: Pick<RemoteControlChoice, 'switchOff' | 'switchOn'>,
): void {
  if (client.relay.connected) {
    remote.switchOff();
    client.disableRelay();
  } else if (token !== '') {
    remote.switchOn();
    client.enableRelay(token, relayUrl);
  }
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
    `daemon: ${d.connected ? 'linked' : 'NO LINK'} @ ${d.bridgeUrl}`,
    `relay: ${d.relay.connected ? 'connected' : 'off'}${relayError} @ ${d.relayUrl}`,
    `session: ${d.sessionId === '' ? NO_VALUE : d.sessionId} · mode: ${d.mode} · driven: ${d.actionCount}`,
    `devices: ${d.deviceCount}`,
  ].join('\n');
}
