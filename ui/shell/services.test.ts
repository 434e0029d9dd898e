import { afterEach, describe, expect, test, vi } from 'vitest';

afterEach(() => {
  delete window.__VELLUMCORD_SHELL__;
  vi.restoreAllMocks();
  vi.resetModules();
});

async function withShell(answer: unknown = null) {
  const calls: unknown[][] = [];
  window.__VELLUMCORD_SHELL__ = {
    invoke: async (...args: unknown[]) => {
      calls.push(args);
      return answer;
    },
  } as never;
  return { calls };
}

describe('the shell wrappers', () => {
  test.each([
    [
      'openUrl',
      () => import('./opener').then((m) => m.openUrl('https://vellumcord.com/help')),
      ['opener', 'open_url', { url: 'https://vellumcord.com/help' }],
    ],
    [
      'revealItemInDir',
      () => import('./opener').then((m) => m.revealItemInDir('/home/op/app')),
      ['opener', 'reveal_item_in_dir', { path: '/home/op/app' }],
    ],
    [
      'pickPath',
      () => import('./dialog').then((m) => m.pickPath({ directory: true, title: 'Link a folder' })),
      ['dialog', 'open', { directory: true, title: 'Link a folder' }],
    ],
    ['exit', () => import('./process').then((m) => m.exit(3)), ['process', 'exit', { code: 3 }]],
    ['relaunch', () => import('./process').then((m) => m.relaunch()), ['process', 'restart', {}]],
    ['getInstallerKind', () => import('./appInfo').then((m) => m.getInstallerKind()), ['app', 'bundle_type', {}]],
    ['getCurrent', () => import('./deepLink').then((m) => m.getCurrent()), ['deep-link', 'get_current', {}]],
  ])('inside the shell, %s makes its call', async (_name, run, expected) => {
    const { calls } = await withShell();
    await run();
    expect(calls).toEqual([expected]);
  });

  test('outside the shell: a new tab, nothing revealed, the picker cancelled, no restart', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const { openUrl, revealItemInDir } = await import('./opener');
    const { pickPath } = await import('./dialog');
    const { relaunch } = await import('./process');
    await openUrl('https://vellumcord.com/help');
    expect(open).toHaveBeenCalledWith('https://vellumcord.com/help', '_blank');
    await expect(revealItemInDir('/tmp/x')).resolves.toBeUndefined();
    await expect(pickPath({ directory: false, title: 'Link a file' })).resolves.toBeNull();
    await expect(relaunch()).rejects.toThrow('process.restart needs the cockpit shell');
  });
});
