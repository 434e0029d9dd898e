import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// A fake shell: the bridge answers the HTTP service's operations from a scripted response.
const fake = vi.hoisted(() => {
  interface Pending {
    resolve: (value: unknown) => void;
    reject: (error: Error) => void;
  }
  const state = {
    inShell: true,
    calls: [] as [string, Record<string, unknown>][],
    head: {
      status: 200,
      statusText: 'OK',
      url: 'https://127.0.0.1:47801/oauth/token',
      headers: [] as [string, string][],
    },
    pieces: [] as string[],
    /** Whether the shell marks the last queued piece as the end (a body that has all arrived). */
    lastIsEnd: false,
    holdHead: false,
    holdBody: false,
    fetchError: null as Error | null,
    sendError: null as Error | null,
    pending: [] as Pending[],
  };
  const wait = () => new Promise((resolve, reject) => state.pending.push({ resolve, reject }));
  async function invoke(service: string, op: string, args: Record<string, unknown> = {}): Promise<unknown> {
    if (service !== 'http') throw new Error(`unexpected service ${service}`);
    state.calls.push([op, args]);
    switch (op) {
      case 'fetch':
        if (state.fetchError) throw state.fetchError;
        return 7;
      case 'fetch_send':
        if (state.sendError) throw state.sendError;
        return state.holdHead ? wait() : state.head;
      case 'fetch_read_body':
        if (state.pieces.length) {
          const bytes = state.pieces.shift();
          return { bytes, end: state.lastIsEnd && state.pieces.length === 0 && !state.holdBody };
        }
        return state.holdBody ? wait() : { bytes: '', end: true };
      case 'fetch_cancel':
      case 'fetch_cancel_body':
        for (const p of state.pending.splice(0)) p.reject(new Error('Request cancelled'));
        return null;
    }
    throw new Error(`unexpected op ${op}`);
  }
  return { state, invoke };
});

vi.mock('./bridge', async (original) => {
  const actual = await original<typeof import('./bridge')>();
  return {
    ShellError: actual.ShellError,
    get inShell() {
      return fake.state.inShell;
    },
    invoke: async (service: string, op: string, args?: Record<string, unknown>) => {
      try {
        return await fake.invoke(service, op, args);
      } catch (error) {
        throw new actual.ShellError((error as Error).message);
      }
    },
  };
});

import { ShellError } from './bridge';
import { httpFetch } from './http';

const base64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const ops = () => fake.state.calls.map(([op]) => op);
// Lets the fake's pending calls be registered before the test acts.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  Object.assign(fake.state, {
    inShell: true,
    calls: [],
    pieces: [],
    lastIsEnd: false,
    holdHead: false,
    holdBody: false,
    fetchError: null,
    sendError: null,
    pending: [],
    head: { status: 200, statusText: 'OK', url: 'https://127.0.0.1:47801/oauth/token', headers: [] },
  });
});
afterEach(() => vi.unstubAllGlobals());

describe('httpFetch outside the shell', () => {
  test("is the page's own fetch with the same arguments", async () => {
    fake.state.inShell = false;
    const answer = new Response('{"a":1}', { status: 201 });
    const pageFetch = vi.fn(async () => answer);
    vi.stubGlobal('fetch', pageFetch);
    const init = { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' };
    await expect(httpFetch('https://example.test/x', init)).resolves.toBe(answer);
    expect(pageFetch).toHaveBeenCalledWith('https://example.test/x', init);
    expect(fake.state.calls).toEqual([]);
  });
});

describe('httpFetch inside the shell', () => {
  test('sends method, address, headers and body, and reads head and body in pieces', async () => {
    const bytes = new TextEncoder().encode('{"name":"Zoë"}');
    const split = bytes.indexOf(0xc3) + 1; // inside the two bytes of "ë"
    fake.state.head = {
      status: 200,
      statusText: 'OK',
      url: 'https://127.0.0.1:47801/final',
      headers: [
        ['Content-Type', 'application/json'],
        ['X-Multi', 'one'],
        ['X-Multi', 'two'],
      ],
    };
    fake.state.pieces = [base64(bytes.slice(0, split)), base64(bytes.slice(split))];
    const response = await httpFetch('https://127.0.0.1:47801/oauth/token', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{"grant_type":"refresh_token"}',
    });
    expect(fake.state.calls[0]).toEqual([
      'fetch',
      {
        method: 'POST',
        url: 'https://127.0.0.1:47801/oauth/token',
        headers: [['Content-Type', 'application/json']],
        body: '{"grant_type":"refresh_token"}',
      },
    ]);
    expect([response.ok, response.status, response.statusText, response.url]).toEqual([
      true,
      200,
      'OK',
      'https://127.0.0.1:47801/final',
    ]);
    expect(response.headers.get('content-type')).toBe('application/json');
    expect(response.headers.get('x-multi')).toBe('one, two');
    await expect(response.json()).resolves.toEqual({ name: 'Zoë' });
    expect(ops()).toEqual(['fetch', 'fetch_send', 'fetch_read_body', 'fetch_read_body', 'fetch_read_body']);
  });

  test('a body whose last piece comes marked as the end takes no further read', async () => {
    const bytes = new TextEncoder().encode('{"email":"ops@example.com"}');
    fake.state.pieces = [base64(bytes.slice(0, 5)), base64(bytes.slice(5))];
    fake.state.lastIsEnd = true;
    const response = await httpFetch('https://127.0.0.1:47802/api/account/me');
    await expect(response.json()).resolves.toEqual({ email: 'ops@example.com' });
    expect(ops()).toEqual(['fetch', 'fetch_send', 'fetch_read_body', 'fetch_read_body']);
  });

  test('a request without options is a GET with no body', async () => {
    await (await httpFetch('https://127.0.0.1:47802/api/account/me')).text();
    expect(fake.state.calls[0]).toEqual([
      'fetch',
      { method: 'GET', url: 'https://127.0.0.1:47802/api/account/me', headers: [], body: null },
    ]);
  });

  test.each([
    [200, true],
    [299, true],
    [300, false],
    [401, false],
    [500, false],
  ])('status %i counts as ok: %s', async (status, ok) => {
    fake.state.head = { ...fake.state.head, status };
    expect((await httpFetch('https://127.0.0.1:47802/x')).ok).toBe(ok);
  });

  test.each([101, 103, 204, 205, 304])('status %i carries no body and its body is never read', async (status) => {
    fake.state.head = { ...fake.state.head, status };
    fake.state.pieces = [base64(new TextEncoder().encode('not a body'))];
    const response = await httpFetch('https://127.0.0.1:47802/x');
    await expect(response.text()).resolves.toBe('');
    expect(ops()).toEqual(['fetch', 'fetch_send', 'fetch_cancel_body']);
  });

  test('a refused address fails with the shell text', async () => {
    fake.state.fetchError = new Error('http.fetch is not allowed for the address https://evil.example/');
    await expect(httpFetch('https://evil.example/')).rejects.toThrow(
      new ShellError('http.fetch is not allowed for the address https://evil.example/'),
    );
  });
});

describe('cancelling through the signal', () => {
  test('an already aborted signal sends nothing', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(httpFetch('https://127.0.0.1:47802/x', { signal: controller.signal })).rejects.toThrow(
      new ShellError('Request cancelled'),
    );
    expect(fake.state.calls).toEqual([]);
  });

  test('aborting while the answer is awaited fails with "Request cancelled"', async () => {
    fake.state.holdHead = true;
    const controller = new AbortController();
    const response = httpFetch('https://127.0.0.1:47802/x', { signal: controller.signal });
    await settle();
    controller.abort();
    await expect(response).rejects.toThrow(new ShellError('Request cancelled'));
    expect(fake.state.calls).toContainEqual(['fetch_cancel', { rid: 7 }]);
  });

  test('aborting in the middle of the body fails the read with "Request cancelled"', async () => {
    fake.state.pieces = [base64(new TextEncoder().encode('first part'))];
    fake.state.holdBody = true;
    const controller = new AbortController();
    const response = await httpFetch('https://127.0.0.1:47802/x', { signal: controller.signal });
    const text = response.text();
    await settle();
    controller.abort();
    await expect(text).rejects.toThrow(new ShellError('Request cancelled'));
    expect(fake.state.calls).toContainEqual(['fetch_cancel', { rid: 7 }]);
  });
});

describe('failures on the way', () => {
  test('a request that reaches no server fails as a network failure, a refused one with the shell text', async () => {
    const { NetworkError } = await import('../core/errors');
    fake.state.fetchError = new Error('http.fetch is not allowed for the address https://evil.example/');
    await expect(httpFetch('https://evil.example/')).rejects.not.toBeInstanceOf(NetworkError);
    fake.state.fetchError = null;
    fake.state.sendError = new Error('HTTP request failed: Could not connect to server');
    await expect(httpFetch('https://127.0.0.1:47802/x')).rejects.toThrow(
      new NetworkError('HTTP request failed: Could not connect to server'),
    );
  });
});
