// A fake shell and fake services for tests of AuthSession: storage, data protection ("v1:" +
// base64), the browser, callback delivery and the sign-in and account services, each reply queued
// by the test.

import { AuthSession, PKCE_KEY, SESSION_KEY, type AuthDeps, type HttpReply } from './auth.svelte';
import { MemoryStorage } from './testing';

export const SETTINGS = {
  authorizeUrl: 'https://signin.test/oauth/authorize',
  authApiBase: 'https://signin.test',
  accountApiBase: 'https://account.test',
  clientId: 'client-0123456789abcdef0123456789',
};

export const NOW = 1_700_000_000_000;

export function reply(status: number, body: unknown = {}): HttpReply {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return { ok: status >= 200 && status < 300, status, text: async () => text };
}

const utf8Base64Url = (text: string) => Buffer.from(text, 'utf8').toString('base64url');

/** An unsigned JWT with these claims (the page never checks the signature). */
export function jwt(claims: Record<string, unknown>): string {
  return `${utf8Base64Url('{"alg":"HS256","typ":"JWT"}')}.${utf8Base64Url(JSON.stringify(claims))}.c2ln`;
}

export const sealed = (text: string) => `v1:${Buffer.from(text, 'utf8').toString('base64')}`;
const opened = (value: string) => Buffer.from(value.slice(3), 'base64').toString('utf8');

export interface Request {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
}

type Answer = HttpReply | Error | Promise<HttpReply>;

export function fakeShell(options: { inShell?: boolean; stored?: Record<string, string> } = {}) {
  const storage = new MemoryStorage(options.stored);
  const requests: Request[] = [];
  const tokenReplies: Answer[] = [];
  const accountReplies: Answer[] = [];
  const opened_: string[] = [];
  let callbackHandler: ((urls: string[]) => void) | null = null;
  let startUrls: string[] | null = null;
  let protectGate: Promise<void> | null = null;
  let randomCounter = 0;
  let protectCalls = 0;

  const deps: AuthDeps = {
    inShell: options.inShell ?? true,
    settings: SETTINGS,
    storage: () => storage,
    isProtected: (value) => value.startsWith('v1:'),
    protect: async (text) => {
      protectCalls++;
      if (protectGate) await protectGate;
      return sealed(text);
    },
    unprotect: async (value) => opened(value),
    httpFetch: async (url, init) => {
      requests.push({ url, ...init });
      const queue = url.endsWith('/oauth/token') ? tokenReplies : accountReplies;
      const next = queue.shift();
      if (next === undefined) throw new Error(`no reply queued for ${url}`);
      if (next instanceof Error) throw next;
      return next;
    },
    openUrl: async (url) => {
      opened_.push(url);
    },
    getCurrent: async () => startUrls,
    onOpenUrl: async (handler) => {
      callbackHandler = handler;
      return () => (callbackHandler = null);
    },
    // Distinct, predictable bytes per call, so two sign-ins never share a state.
    randomBytes: (n) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + randomCounter++ * 31) & 0xff),
    sha256: async (data) => crypto.subtle.digest('SHA-256', data),
    now: () => NOW,
  };

  const session = new AuthSession(deps);
  const read = (key: string): unknown => {
    const value = storage.items.get(key);
    if (value === undefined) return undefined;
    return JSON.parse(value.startsWith('v1:') ? opened(value) : value);
  };

  return {
    session,
    deps,
    storage,
    requests,
    opened: opened_,
    queueToken: (...answers: Answer[]) => tokenReplies.push(...answers),
    queueAccount: (...answers: Answer[]) => accountReplies.push(...answers),
    startWith: (urls: string[] | null) => (startUrls = urls),
    deliver: (urls: string[]) => callbackHandler?.(urls),
    holdProtect: () => {
      let release = () => {};
      protectGate = new Promise<void>((resolve) => (release = resolve));
      return () => {
        protectGate = null;
        release();
      };
    },
    protectCalls: () => protectCalls,
    storedSession: () => read(SESSION_KEY) as Record<string, unknown> | undefined,
    storedPkce: () => read(PKCE_KEY) as { verifier: string; state: string } | undefined,
    rawSession: () => storage.items.get(SESSION_KEY),
  };
}

/** A stored session as the page writes it (plain JSON text; seal it for a protected one). */
export function storedSession(over: Record<string, unknown> = {}): string {
  return JSON.stringify({
    accessToken: 'stored-access',
    refreshToken: 'stored-refresh',
    expiresAt: NOW - 1000,
    user: { id: 'u1', email: 'ops@example.com', firstName: 'Ada', lastName: 'L' },
    ...over,
  });
}
