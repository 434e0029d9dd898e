import { invoke } from './bridge';

/**
 * Whether the shell vouches for the bridge at `url`: true only for "ws://127.0.0.1:<port>" on
 * which every listener is the daemon this cockpit started, asked afresh on every call.
 */
export function shellVouchesFor(url: string): Promise<boolean> {
  return invoke<boolean>('bridge', 'vouches_for', { url });
}
