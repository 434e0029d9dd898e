// UpdateController: the update state of the page and its three steps.
//
//   any ─ check ─► checking ─ found ─► available
//                           ─ nothing newer ─► uptodate (idle when silent)
//                           ─ failed ─► error (idle when silent; the text stays in `error`)
//   any, with a pending update ─ install ─► downloading ─ installed ─► ready ─ relaunch
//   downloading | ready ─ a failure ─► error
//   available | uptodate | error ─ dismiss ─► idle
//
// Outside the shell `check` does nothing, so the status stays "idle" and no banner shows.
import { inShell } from '../shell/bridge';
import { relaunch } from '../shell/process';
import { check as checkForUpdate, type DownloadEvent, type UpdateHandle } from '../shell/updater';
import { errorMessage } from '../core/errors';

export type UpdateStatus = 'idle' | 'checking' | 'uptodate' | 'available' | 'downloading' | 'ready' | 'error';

export interface UpdateShell {
  readonly inShell: boolean;
  check(): Promise<UpdateHandle | null>;
  relaunch(): Promise<void>;
}

const shell: UpdateShell = { inShell, check: checkForUpdate, relaunch };

export class UpdateController {
  #status: UpdateStatus = $state('idle');
  #version = $state('');
  #progress = $state(0);
  #error: string | null = $state(null);
  // The handle of the last check that found an update; stays until a later check finds another.
  #pendingUpdate: UpdateHandle | null = null;
  readonly #shell: UpdateShell;

  constructor(updateShell: UpdateShell = shell) {
    this.#shell = updateShell;
  }

  get status(): UpdateStatus {
    return this.#status;
  }
  get version(): string {
    return this.#version;
  }
  /** Share of the package downloaded, from 0 to 1. */
  get progress(): number {
    return this.#progress;
  }
  get error(): string | null {
    return this.#error;
  }

  async check(silent = false): Promise<void> {
    if (!this.#shell.inShell) return;
    this.#error = null;
    this.#status = 'checking';
    try {
      const update = await this.#shell.check();
      if (update) {
        this.#pendingUpdate = update;
        this.#version = update.version;
        this.#status = 'available';
      } else {
        this.#status = silent ? 'idle' : 'uptodate';
      }
    } catch (failure) {
      this.#error = errorMessage(failure);
      this.#status = silent ? 'idle' : 'error';
    }
  }

  async install(): Promise<void> {
    const update = this.#pendingUpdate;
    if (!update) return;
    this.#status = 'downloading';
    this.#progress = 0;
    let received = 0;
    let total = 0;
    try {
      await update.downloadAndInstall((e: DownloadEvent) => {
        switch (e.event) {
          case 'Started':
            total = e.data.contentLength ?? 0;
            break;
          case 'Progress':
            received += e.data.chunkLength ?? 0;
            if (total !== 0) this.#progress = received / total;
            break;
          case 'Finished':
            this.#progress = 1;
            break;
        }
      });
      this.#status = 'ready';
      await this.#shell.relaunch();
    } catch (failure) {
      this.#error = errorMessage(failure);
      this.#status = 'error';
    }
  }

  dismiss(): void {
    if (this.#status === 'available' || this.#status === 'uptodate' || this.#status === 'error') this.#status = 'idle';
  }
}

export const updates = new UpdateController();
