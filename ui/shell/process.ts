// Ending and restarting the cockpit. Both need the shell: outside it they fail with a ShellError.
import { invoke } from './bridge';

/** Ends the cockpit (its daemon is stopped first) with `code` as the exit status. */
export async function exit(code = 0): Promise<void> {
  await invoke('process', 'exit', { code });
}

/** Restarts the cockpit: the daemon is stopped, then the installed version starts anew. */
export async function relaunch(): Promise<void> {
  await invoke('process', 'restart');
}
