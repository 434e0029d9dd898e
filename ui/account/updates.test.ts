import { describe, expect, test } from 'vitest';
import { UpdateController } from './updates.svelte';
import type { DownloadEvent, UpdateHandle } from '../shell/updater';
import { fakeShell, scriptedUpdate } from './updatesTesting';

describe('check', () => {
  test.each([
    { answer: 'handle', silent: false, status: 'available', error: null },
    { answer: 'handle', silent: true, status: 'available', error: null },
    { answer: null, silent: false, status: 'uptodate', error: null },
    { answer: null, silent: true, status: 'idle', error: null },
    {
      answer: new Error('the update manifest has no package for linux-x86_64'),
      silent: false,
      status: 'error',
      error: 'the update manifest has no package for linux-x86_64',
    },
    { answer: new Error('HTTP 404'), silent: true, status: 'idle', error: 'HTTP 404' },
    { answer: 'plain text failure', silent: false, status: 'error', error: 'plain text failure' },
  ] as const)('$answer, silent $silent → $status', async ({ answer, silent, status, error }) => {
    const update = scriptedUpdate();
    const controller = new UpdateController(fakeShell([answer === 'handle' ? update.handle : answer]));
    await controller.check(silent);
    expect(controller.status).toBe(status);
    expect(controller.error).toBe(error);
    expect(controller.version).toBe(answer === 'handle' ? '0.1.10' : '');
  });

  test('outside the shell nothing happens at all', async () => {
    const shell = fakeShell([scriptedUpdate().handle], false);
    const controller = new UpdateController(shell);
    await controller.check(false);
    await controller.install();
    expect(controller.status).toBe('idle');
    expect(shell.check).not.toHaveBeenCalled();
  });

  test('shows "checking" while the shell answers, and a new check clears the last error', async () => {
    let answer: (value: UpdateHandle | null) => void = () => {};
    const shell = fakeShell([new Error('offline')]);
    const controller = new UpdateController(shell);
    await controller.check(false);
    expect(controller.error).toBe('offline');
    shell.check.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const checking = controller.check(false);
    expect(controller.status).toBe('checking');
    expect(controller.error).toBeNull();
    answer(null);
    await checking;
    expect(controller.status).toBe('uptodate');
  });

  test('"Later" hides an offered update and a later check offers it again', async () => {
    const update = scriptedUpdate();
    const controller = new UpdateController(fakeShell([update.handle]));
    await controller.check(true);
    controller.dismiss();
    expect(controller.status).toBe('idle');
    expect(controller.version).toBe('0.1.10');
    await controller.check(true);
    expect(controller.status).toBe('available');
  });
});

describe('install', () => {
  test.each([
    {
      name: 'announced size',
      events: [
        { event: 'Started', data: { contentLength: 2_500_000 } },
        { event: 'Progress', data: { chunkLength: 1_000_000 } },
      ],
      progress: 0.4,
    },
    {
      name: 'no size announced',
      events: [
        { event: 'Started', data: {} },
        { event: 'Progress', data: { chunkLength: 1_000_000 } },
      ],
      progress: 0,
    },
    {
      name: 'a piece without its length',
      events: [
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 250 } },
        { event: 'Progress', data: {} },
      ],
      progress: 0.25,
    },
    {
      name: 'finished without a size',
      events: [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 10 } }, { event: 'Finished' }],
      progress: 1,
    },
  ] as Array<{ name: string; events: DownloadEvent[]; progress: number }>)(
    '$name → progress $progress',
    async ({ events, progress }) => {
      const update = scriptedUpdate();
      const controller = new UpdateController(fakeShell([update.handle]));
      await controller.check(false);
      void controller.install();
      expect(controller.status).toBe('downloading');
      for (const e of events) update.emit(e);
      expect(controller.progress).toBeCloseTo(progress, 10);
      expect(controller.status).toBe('downloading');
    },
  );

  test('installed: "ready", then the relaunch', async () => {
    const update = scriptedUpdate();
    const shell = fakeShell([update.handle]);
    const controller = new UpdateController(shell);
    await controller.check(false);
    const installing = controller.install();
    update.emit({ event: 'Finished' });
    expect(shell.relaunch).not.toHaveBeenCalled();
    update.finish();
    await installing;
    expect(controller.status).toBe('ready');
    expect(shell.relaunch).toHaveBeenCalledOnce();
  });

  test.each([
    { step: 'the download', failDownload: true, failRelaunch: false },
    { step: 'the relaunch', failDownload: false, failRelaunch: true },
  ])('$step failing ends in "error" with its text', async ({ failDownload, failRelaunch }) => {
    const update = scriptedUpdate();
    const shell = fakeShell([update.handle]);
    if (failRelaunch) shell.relaunch.mockRejectedValueOnce(new Error('cannot start the cockpit'));
    const controller = new UpdateController(shell);
    await controller.check(false);
    const installing = controller.install();
    update.finish(failDownload ? new Error('the package signature does not match the package') : undefined);
    await installing;
    expect(controller.status).toBe('error');
    expect(controller.error).toBe(
      failDownload ? 'the package signature does not match the package' : 'cannot start the cockpit',
    );
  });

  test('without an offered update nothing starts, and dismiss does nothing while downloading', async () => {
    const update = scriptedUpdate();
    const controller = new UpdateController(fakeShell([null, update.handle]));
    await controller.check(false);
    await controller.install();
    expect(controller.status).toBe('uptodate');
    await controller.check(false);
    void controller.install();
    controller.dismiss();
    expect(controller.status).toBe('downloading');
  });
});
