import { afterEach, describe, expect, test, vi } from 'vitest';

afterEach(() => {
  delete window.__VELLUMCORD_SHELL__;
  vi.resetModules();
});

async function loadWith(shell?: { invoke: (...args: never[]) => Promise<unknown>; listen?: unknown }) {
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

describe('shell events', () => {
  test('outside the shell: listen resolves with an unlisten that does nothing, and no deep links', async () => {
    const { listen } = await loadWith();
    const { getCurrent, onOpenUrl } = await import('./deepLink');
    const handler = vi.fn();
    const unlisten = await listen('deep-link://new-url', handler);
    expect(() => unlisten()).not.toThrow();
    await expect(getCurrent()).resolves.toBeNull();
    await expect(onOpenUrl(handler)).resolves.toBeTypeOf('function');
    expect(handler).not.toHaveBeenCalled();
  });

  test('inside the shell: deep-link lists reach the handler until it stops listening', async () => {
    let deliver: ((payload: unknown) => void) | undefined;
    const stop = vi.fn(async () => {
      deliver = undefined;
    });
    const shell = {
      invoke: async () => null,
      listen: vi.fn(async (_event: string, handler: (payload: unknown) => void) => {
        deliver = handler;
        return stop;
      }),
    };
    await loadWith(shell);
    const { onOpenUrl } = await import('./deepLink');
    const received: string[][] = [];
    const unlisten = await onOpenUrl((urls) => received.push(urls));
    expect(shell.listen).toHaveBeenCalledWith('deep-link://new-url', expect.any(Function));
    deliver?.(['vellumcord://callback?code=a']);
    unlisten();
    expect(stop).toHaveBeenCalledOnce();
    expect(received).toEqual([['vellumcord://callback?code=a']]);
  });

  test('a refused listen reaches the page as a ShellError', async () => {
    const { listen, ShellError } = await loadWith({
      invoke: async () => null,
      listen: () => Promise.reject(new Error('event.listen is not allowed')),
    } as never);
    await expect(listen('x', () => {})).rejects.toThrow(new ShellError('event.listen is not allowed'));
  });
});
