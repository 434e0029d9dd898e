import { invoke } from './bridge';

/**
 * Whether the shell vouches for the bridge at `url`: true only for "ws://127.0.0.1:<port>" on
 * which every listener is the daemon this cockpit started, asked afresh on every call.
 */
export function shellVouchesFor(url: string): Promise<boolean> {
  return invoke<boolean>('bridge', 'vouches_for', { url });
}

/**
 * The shell's proof that this page speaks for the operator, for one connection to the bridge at
 * `url`: lowercase hex of the HMAC of the daemon's key over the session id and the connection's
 * challenge. The shell gives it only for an address it vouches for, and the key never leaves it.
 */
export function shellOperatorProof(url: string, sessionId: string, challenge: string): Promise<string> {
  return invoke<string>('bridge', 'operator_proof', { url, sessionId, challenge });
}
