// The shell's file-or-folder picker. Outside the shell there is none: always "cancelled".
import { inShell, ShellError } from './bridge';

export async function pickPath(options: { directory: boolean; title: string }): Promise<string | null> {
  void options;
  if (inShell) throw new ShellError('dialog.pickPath is not available in this build');
  return null;
}
