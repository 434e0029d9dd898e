// Desktop notifications through the shell. Outside the shell there are none: every call does
// nothing.
import { inShell, invoke } from './bridge';

/** Whether desktop notifications can be shown (inside the shell only). */
export function notificationsAvailable(): boolean {
  return inShell;
}

/** Shows a notification under `id` (replacing one with the same id); `body` is plain text. */
export async function notify(id: string, title: string, body: string): Promise<void> {
  if (!inShell) return;
  await invoke('notification', 'notify', { id, title, body });
}

/** Takes the notification under `id` away; nothing when there is none. */
export async function withdraw(id: string): Promise<void> {
  if (!inShell) return;
  await invoke('notification', 'withdraw', { id });
}
