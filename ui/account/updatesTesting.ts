// Stand-ins for the shell's updater in tests of the update controller and banner.
import { vi } from 'vitest';
import type { UpdateShell } from './updates.svelte';
import type { DownloadEvent, UpdateHandle } from '../shell/updater';

/** A download whose events the test sends one by one and whose end it decides. */
export function scriptedUpdate(version = '0.1.10') {
  let emit: (e: DownloadEvent) => void = () => {};
  let finish: (failure?: Error) => void = () => {};
  const handle: UpdateHandle = {
    version,
    currentVersion: '0.1.9',
    downloadAndInstall: vi.fn(
      (onEvent: (e: DownloadEvent) => void) =>
        new Promise<void>((resolve, reject) => {
          emit = onEvent;
          finish = (failure) => (failure ? reject(failure) : resolve());
        }),
    ),
  };
  return { handle, emit: (e: DownloadEvent) => emit(e), finish: (failure?: Error) => finish(failure) };
}

export function fakeShell(answers: Array<UpdateHandle | null | Error | string>, inShell = true) {
  const shell = {
    inShell,
    check: vi.fn(async () => {
      const answer = answers.length > 1 ? answers.shift() : answers[0];
      if (answer instanceof Error || typeof answer === 'string') throw answer;
      return answer ?? null;
    }),
    relaunch: vi.fn(async () => {}),
  } satisfies UpdateShell;
  return shell;
}
