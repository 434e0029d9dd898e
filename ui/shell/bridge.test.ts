import { afterEach, describe, expect, test, vi } from 'vitest';

afterEach(() => {
  delete window.__VELLUMCORD_SHELL__;
  vi.resetModules();
});

async function loadWith(shell?: { invoke: (...args: unknown[]) => Promise<unknown> }) {
  if (shell) window.__VELLUMCORD_SHELL__ = shell as never;
  const bridge = await import('./bridge');
  const appInfo = await import('./appInfo');
  return { ...bridge, ...appInfo };
}

describe('shell bridge', () => {
  test('outside the shell: inShell is false and calls fail with a clear text', async () => {
    const { inShell, invoke, getVersion, ShellError } = await loadWith();
    expect(inShell).toBe(false);
    await expect(invoke('app', 'version')).rejects.toThrow(new ShellError('app.version needs the cockpit shell'));
    await expect(getVersion()).rejects.toBeInstanceOf(ShellError);
  });

  test('inside the shell: the call names service, op and args, and resolves with the value', async () => {
    const calls: unknown[][] = [];
    const { inShell, getVersion, invoke } = await loadWith({
      invoke: async (...args) => {
        calls.push(args);
        return args[1] === 'version' ? '0.1.9' : null;
      },
    });
    expect(inShell).toBe(true);
    await expect(getVersion()).resolves.toBe('0.1.9');
    await invoke('deep-link', 'get_current');
    expect(calls).toEqual([
      ['app', 'version', {}],
      ['deep-link', 'get_current', {}],
    ]);
  });

  test.each([
    ['a refused call', new Error('shell.spawn is not allowed')],
    ['a thrown text', 'http.fetch is not allowed for the address https://evil.example/'],
  ])('%s reaches the page as a ShellError with the shell text', async (_name, failure) => {
    const { invoke, ShellError } = await loadWith({ invoke: () => Promise.reject(failure) });
    const text = failure instanceof Error ? failure.message : failure;
    await expect(invoke('shell', 'spawn')).rejects.toThrow(new ShellError(text));
  });
});
