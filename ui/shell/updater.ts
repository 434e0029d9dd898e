// The shell's updater: a check that answers with a handle when a newer version is published, and
// the handle's download and install, which reports its progress as events. Outside the shell
// there are no updates.
import { inShell, invoke, listen } from './bridge';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface UpdateHandle {
  readonly version: string;
  readonly body?: string;
  readonly currentVersion: string;
  readonly date?: string;
  /** Downloads, verifies and installs the update; resolves once it is installed (not restarted). */
  downloadAndInstall(onEvent: (e: DownloadEvent) => void): Promise<void>;
}

/** The event the shell reports download progress on while "download_and_install" runs. */
export const DOWNLOAD_EVENT = 'updater://download';

interface Offer {
  version: string;
  body?: string | null;
  currentVersion: string;
  date?: string | null;
}

export async function check(): Promise<UpdateHandle | null> {
  if (!inShell) return null;
  const offer = await invoke<Offer | null>('updater', 'check');
  if (!offer) return null;
  return {
    version: offer.version,
    body: offer.body ?? undefined,
    currentVersion: offer.currentVersion,
    date: offer.date ?? undefined,
    async downloadAndInstall(onEvent) {
      // Listening first: the shell's events and its answer reach the page in the order sent,
      // so "Finished" arrives before the call resolves.
      const stop = await listen<DownloadEvent>(DOWNLOAD_EVENT, onEvent);
      try {
        await invoke('updater', 'download_and_install', { version: offer.version });
      } finally {
        stop();
      }
    },
  };
}
