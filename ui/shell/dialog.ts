// The shell's file-or-folder picker. Outside the shell there is none: always "cancelled".
import { inShell, invoke } from './bridge';

/** One folder or one file chosen in the native picker titled `title`; null when cancelled. */
export async function pickPath(options: { directory: boolean; title: string }): Promise<string | null> {
  if (!inShell) return null;
  return invoke<string | null>('dialog', 'open', { directory: options.directory, title: options.title });
}
