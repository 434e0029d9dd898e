// Opening addresses in the system browser. Outside the shell: a new browser tab.
import { inShell, ShellError } from './bridge';

export async function openUrl(url: string): Promise<void> {
  if (inShell) throw new ShellError('opener.openUrl is not available in this build');
  window.open(url, '_blank');
}
