// Opening addresses in the system browser, and files in their folder. Outside the shell: a new
// browser tab, and nothing to reveal.
import { NetworkError, errorMessage } from '../core/errors';
import { inShell, invoke } from './bridge';

/** Opens a "mailto:", "tel:", "http://" or "https://" address with the desktop's default handler. */
export async function openUrl(url: string): Promise<void> {
  if (!inShell) {
    window.open(url, '_blank');
    return;
  }
  try {
    await invoke('opener', 'open_url', { url });
  } catch (error) {
    // The browser did not open: the operator cannot reach the sign-in page.
    throw new NetworkError(errorMessage(error));
  }
}

/** Shows the file at the absolute `path` in the file manager (or opens its folder). */
export async function revealItemInDir(path: string): Promise<void> {
  if (!inShell) return;
  await invoke('opener', 'reveal_item_in_dir', { path });
}
