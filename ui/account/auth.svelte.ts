// AuthSession: sign-in with the maker's service (OAuth 2.0 authorization code with PKCE, S256)
// through the system browser, and the stored session that the next start restores.
//
//   (created) loading ─ init: nothing stored ─────────────────────────► signedout
//             loading ─ init: stored session ─ loadAccount ───────────► signedin | signedout
//   any ─ startLogin ─► authorizing ─ callback(code, state ok) ─► loading ─ exchange, account ─► signedin
//   authorizing ─ cancelLogin ─► signedout (the PKCE record stays: a late callback still completes)
//   any ─ logout / account 401 without a refresh ─► signedout, session cleared
//
// The access token is refreshed only when the account service answers 401; there is no timer.
// Everything runs on the page's one thread, but the requests, the storage and the browser are
// awaited, so a callback can arrive while another step waits: the last status written wins.

import { failureText } from '../core/errors';
import { isObject } from '../core/isObject';
import { inShell } from '../shell/bridge';
import { appConfig } from '../shell/config';
import { getCurrent, onOpenUrl } from '../shell/deepLink';
import { httpFetch } from '../shell/http';
import { openUrl } from '../shell/opener';
import { isProtected, protect, unprotect } from '../shell/protect';
import { authorizeAddress, challengeFor, decodeJwtPayload, randomUrlSafeString } from './oauth';
import { ProtectedRecord, type RecordDeps } from './protectedRecord';
import {
  errorFromResponse,
  exchangeCode,
  readJson,
  refreshTokens,
  type HttpReply,
  type HttpRequest,
  type TokenResponse,
} from './tokenEndpoint';

export type { HttpReply };

export type AuthStatus = 'loading' | 'signedout' | 'authorizing' | 'signedin';

export interface UserInfo {
  readonly id: string;
  readonly email: string;
  readonly firstName: string | null;
  readonly lastName: string | null;
}

/** The account service's answer for "/api/account/me", kept whole; the cockpit reads `email`. */
export type AccountInfo = Readonly<Record<string, unknown>>;

export interface StoredSession {
  accessToken: string;
  refreshToken: string;
  expiresAt: number;
  user: UserInfo | null;
}

export interface PkceRecord {
  verifier: string;
  state: string;
}

export interface AuthSettings {
  authorizeUrl: string;
  authApiBase: string;
  accountApiBase: string;
  clientId: string;
}

export interface AuthDeps extends RecordDeps {
  readonly settings: AuthSettings;
  httpFetch: HttpRequest;
  openUrl(url: string): Promise<void>;
  getCurrent(): Promise<string[] | null>;
  onOpenUrl(handler: (urls: string[]) => void): Promise<() => void>;
  randomBytes(n: number): Uint8Array;
  sha256(data: Uint8Array<ArrayBuffer>): Promise<ArrayBuffer>;
  now(): number;
}

export const SESSION_KEY = 'vellumcord.auth.v2';
export const PKCE_KEY = 'vellumcord.pkce';
export const NOT_VERIFIED = 'Login could not be verified. Please try again.';
const DEFAULT_EXPIRES_IN_S = 3600;

const textOrNull = (value: unknown): string | null => (value === undefined || value === null ? null : String(value));

function readUser(value: unknown): UserInfo | null {
  if (!isObject(value) || typeof value.email !== 'string') return null;
  return {
    id: typeof value.id === 'string' ? value.id : '',
    email: value.email,
    firstName: textOrNull(value.firstName),
    lastName: textOrNull(value.lastName),
  };
}

function readStoredSession(value: unknown): StoredSession | null {
  if (!isObject(value) || typeof value.accessToken !== 'string') return null;
  return {
    accessToken: value.accessToken,
    refreshToken: typeof value.refreshToken === 'string' ? value.refreshToken : '',
    expiresAt: typeof value.expiresAt === 'number' ? value.expiresAt : 0,
    user: readUser(value.user),
  };
}

function readPkceRecord(value: unknown): PkceRecord | null {
  if (!isObject(value) || typeof value.verifier !== 'string' || typeof value.state !== 'string') return null;
  return { verifier: value.verifier, state: value.state };
}

export class AuthSession {
  #status = $state.raw<AuthStatus>('loading');
  #user = $state.raw<UserInfo | null>(null);
  #account = $state.raw<AccountInfo | null>(null);
  #error = $state.raw<string | null>(null);
  #token = $state.raw<string>('');

  #refreshToken = '';
  #expiresAt = 0;
  #subscribed = false;
  /** The state of the last callback that passed the check: a second delivery of it finds no record. */
  #consumedState: string | null = null;

  readonly #deps: AuthDeps;
  readonly #session: ProtectedRecord<StoredSession>;
  readonly #pkce: ProtectedRecord<PkceRecord>;

  constructor(deps: AuthDeps) {
    this.#deps = deps;
    this.#session = new ProtectedRecord(SESSION_KEY, readStoredSession, deps);
    this.#pkce = new ProtectedRecord(PKCE_KEY, readPkceRecord, deps);
  }

  get status(): AuthStatus {
    return this.#status;
  }
  get user(): UserInfo | null {
    return this.#user;
  }
  get account(): AccountInfo | null {
    return this.#account;
  }
  get error(): string | null {
    return this.#error;
  }
  /** The current access token; empty when there is none. */
  get token(): string {
    return this.#token;
  }

  /** Subscribes to callbacks, handles a start-up callback or restores the stored session. */
  async init(): Promise<void> {
    // The stored session is decrypted while the shell is asked about a start-up address: the two
    // answers do not depend on each other, and the deck waits for both.
    const readVersion = this.#session.version;
    const reading = this.#session.read().catch(() => null);
    let subscribing: Promise<unknown> = Promise.resolve();
    if (this.#deps.inShell && !this.#subscribed) {
      this.#subscribed = true;
      // Without the subscription a sign-in can still be completed by a restart with the address.
      subscribing = this.#deps
        .onOpenUrl((urls) => {
          if (urls.length > 0) void this.handleCallback(urls[0]);
        })
        .catch(() => {});
    }
    if (this.#deps.inShell) {
      // Asked right after the subscription went out, not after its answer: the start-up list never
      // changes, and an address handed over before the subscription is taken is kept for it. Each
      // answer is a round trip through the shell, slowest while the page first paints.
      const current = this.#deps.getCurrent().catch(() => null);
      await subscribing;
      const urls = await current;
      // An ignored start-up address (not a URL, neither code nor error) goes on with the stored
      // session, so the status never stays "loading".
      if (urls && urls.length > 0 && (await this.handleCallback(urls[0]))) return;
    }
    let stored = await reading;
    // A sign-in completed meanwhile (an address handed over while starting) wrote a newer record.
    if (this.#session.version !== readVersion) stored = await this.#session.read();
    if (stored === null || stored.accessToken === '') {
      this.#status = 'signedout';
      return;
    }
    this.#token = stored.accessToken;
    this.#refreshToken = stored.refreshToken;
    this.#expiresAt = stored.expiresAt;
    this.#user = stored.user;
    this.#status = 'loading';
    await this.loadAccount();
  }

  /** Starts a new authorization in the system browser. */
  async startLogin(): Promise<void> {
    this.#error = null;
    try {
      const verifier = randomUrlSafeString(64, this.#deps.randomBytes);
      const state = randomUrlSafeString(32, this.#deps.randomBytes);
      const challenge = await challengeFor(verifier, this.#deps.sha256);
      await this.#pkce.write({ verifier, state });
      const { authorizeUrl, clientId } = this.#deps.settings;
      const address = authorizeAddress({ authorizeUrl, clientId, state, challenge });
      this.#status = 'authorizing';
      await this.#deps.openUrl(address);
    } catch (error) {
      this.#error = failureText(error);
      this.#status = 'signedout';
    }
  }

  /** Stops waiting for the browser; the PKCE record stays, so a late callback still completes. */
  cancelLogin(): void {
    if (this.#status === 'authorizing') this.#status = 'signedout';
  }

  /**
   * Handles one callback address. Answers whether it acted on it: an address that does not parse,
   * or carries neither `code` nor `error`, is ignored.
   */
  async handleCallback(address: string): Promise<boolean> {
    let query: URLSearchParams;
    try {
      query = new URL(address).searchParams;
    } catch {
      return false;
    }
    const code = query.get('code');
    const state = query.get('state');
    const failure = query.get('error');
    if (failure !== null) {
      this.#error = query.get('error_description') ?? failure;
      this.#status = 'signedout';
      return true;
    }
    if (code === null) return false;

    const record = await this.#pkce.read();
    if (record === null || state === null || state !== record.state || record.state === this.#consumedState) {
      this.#error = NOT_VERIFIED;
      this.#status = 'signedout';
      return true;
    }
    this.#consumedState = record.state;
    try {
      await this.#pkce.write(null);
    } catch {
      // The record is spent either way: the state above is never accepted twice.
    }
    await this.exchangeCode(code, record.verifier);
    return true;
  }

  /** Exchanges an authorization code for tokens, then loads the account. */
  async exchangeCode(code: string, verifier: string): Promise<void> {
    this.#error = null;
    this.#status = 'loading';
    try {
      await this.#applyTokens(await exchangeCode(this.#deps.httpFetch, this.#deps.settings, code, verifier));
    } catch (error) {
      // A refusal reads as the service's explanation; a request that reached no server as the network text.
      this.#error = failureText(error);
      this.#status = 'signedout';
      return;
    }
    await this.loadAccount();
  }

  /** Answers whether a new access token came; never changes `status` or `error` itself. */
  async refreshTokens(): Promise<boolean> {
    if (this.#refreshToken === '') return false;
    try {
      await this.#applyTokens(await refreshTokens(this.#deps.httpFetch, this.#deps.settings, this.#refreshToken));
      return true;
    } catch {
      return false;
    }
  }

  /** Loads the operator's account; on a 401 refreshes once (when allowed) and tries again. */
  async loadAccount(retry = true): Promise<void> {
    try {
      const reply = await this.#deps.httpFetch(`${this.#deps.settings.accountApiBase}/api/account/me`, {
        method: 'GET',
        headers: { Authorization: `Bearer ${this.#token}` },
      });
      if (reply.status === 401 && retry && (await this.refreshTokens())) {
        await this.loadAccount(false);
        return;
      }
      if (!reply.ok) {
        if (reply.status === 401) {
          await this.#clearSession();
        } else {
          this.#error = await errorFromResponse(reply, 'Could not load your account');
          this.#status = 'signedout';
        }
        return;
      }
      const account = await readJson(reply);
      if (!isObject(account)) throw new Error('The account service sent no account');
      this.#account = account;
      if (this.#user === null && typeof account.email === 'string') {
        this.#user = { id: '', email: account.email, firstName: null, lastName: null };
      }
      this.#status = 'signedin';
    } catch (error) {
      this.#error = failureText(error);
      this.#status = 'signedout';
    }
  }

  /** Signs out: the session and the PKCE record are forgotten; nothing is sent to any service. */
  logout(): Promise<void> {
    return this.#clearSession();
  }

  async #applyTokens(tokens: TokenResponse): Promise<void> {
    this.#token = tokens.access_token;
    if (tokens.refresh_token !== undefined) this.#refreshToken = tokens.refresh_token;
    this.#expiresAt = this.#deps.now() + (tokens.expires_in ?? DEFAULT_EXPIRES_IN_S) * 1000;
    const claims = decodeJwtPayload(tokens.access_token);
    if (claims !== null) {
      this.#user = {
        id: claims.sub === undefined || claims.sub === null ? '' : String(claims.sub),
        email: claims.email === undefined || claims.email === null ? '' : String(claims.email),
        firstName: textOrNull(claims.given_name),
        lastName: textOrNull(claims.family_name),
      };
    }
    await this.#persistSession();
  }

  #persistSession(): Promise<void> {
    if (this.#token === '') return this.#session.write(null);
    return this.#session.write({
      accessToken: this.#token,
      refreshToken: this.#refreshToken,
      expiresAt: this.#expiresAt,
      user: this.#user,
    });
  }

  async #clearSession(): Promise<void> {
    this.#token = '';
    this.#refreshToken = '';
    this.#expiresAt = 0;
    this.#user = null;
    this.#account = null;
    this.#status = 'signedout';
    // Both writes are queued now, behind any save still in flight, and win over it.
    const writes = [this.#pkce.write(null), this.#persistSession()];
    await Promise.allSettled(writes);
  }
}

/** The page's own wiring: the shell's services inside it, the browser's outside. */
export const pageAuthDeps: AuthDeps = {
  inShell,
  settings: appConfig,
  storage: () => (typeof globalThis.localStorage === 'undefined' ? null : globalThis.localStorage),
  protect,
  unprotect,
  isProtected,
  httpFetch,
  openUrl,
  getCurrent,
  onOpenUrl,
  randomBytes: (n) => globalThis.crypto.getRandomValues(new Uint8Array(n)),
  sha256: (data) => globalThis.crypto.subtle.digest('SHA-256', data),
  now: () => Date.now(),
};

export const auth = new AuthSession(pageAuthDeps);
