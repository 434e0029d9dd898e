import { request as httpRequest } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { readFileSync } from 'node:fs';
import { createHash, randomBytes } from 'node:crypto';
import type { Page } from '@playwright/test';
import { repoRoot } from './env';

// A signed-in operator for browser tests outside the shell: real tokens from the dev stack's
// sign-in service (the code flow with PKCE, approved as a browser would), seeded into the page's
// local storage as the plain-JSON session an earlier version stored.

const config = JSON.parse(readFileSync(`${repoRoot}config/dev.json`, 'utf8')) as {
  authorizeUrl: string;
  authApiBase: string;
  clientId: string;
  relayUrl: string;
};
export const devStackCa = `${repoRoot}build/dev/devstack/ca`;
const ca = () => readFileSync(`${devStackCa}/ca.crt`);

interface Reply {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

function call(url: string, method: string, body?: string, contentType?: string): Promise<Reply> {
  return new Promise((resolve, reject) => {
    const headers = contentType ? { 'Content-Type': contentType } : {};
    // The authorize page is plain HTTP on loopback; the token endpoint speaks TLS with the dev CA.
    const secure = new URL(url).protocol === 'https:';
    const req = (secure ? httpsRequest : httpRequest)(
      url,
      secure ? { method, ca: ca(), headers } : { method, headers },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk: string) => (text += chunk));
        res.on('end', () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: text }));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

const base64url = (bytes: Buffer) => bytes.toString('base64url');

export interface Tokens {
  access_token: string;
  refresh_token: string;
  expires_in: number;
}

/** Signs the dev operator in at the dev stack and answers its tokens. */
export async function devStackTokens(): Promise<Tokens> {
  const verifier = base64url(randomBytes(48));
  const challenge = base64url(createHash('sha256').update(verifier).digest());
  const query = new URLSearchParams({
    client_id: config.clientId,
    response_type: 'code',
    redirect_uri: 'vellumcord://callback',
    scope: 'openid email profile offline_access',
    state: 'e2e-state',
    code_challenge: challenge,
    code_challenge_method: 'S256',
  });
  const page = await call(`${config.authorizeUrl}?${query}`, 'GET');
  const requestField = /name="request" value="([^"]+)"/.exec(page.body);
  if (page.status !== 200 || !requestField) throw new Error(`authorize page: ${page.status} ${page.body}`);
  const form = new URLSearchParams({ request: requestField[1], decision: 'approve' }).toString();
  const decision = await call(
    new URL('/oauth/decision', config.authorizeUrl).href,
    'POST',
    form,
    'application/x-www-form-urlencoded',
  );
  const code = new URL(String(decision.headers.location)).searchParams.get('code');
  if (!code) throw new Error(`no code in ${decision.headers.location}`);
  const body = JSON.stringify({
    grant_type: 'authorization_code',
    code,
    redirect_uri: 'vellumcord://callback',
    client_id: config.clientId,
    code_verifier: verifier,
  });
  const token = await call(`${config.authApiBase}/oauth/token`, 'POST', body, 'application/json');
  if (token.status !== 200) throw new Error(`token endpoint: ${token.status} ${token.body}`);
  return JSON.parse(token.body) as Tokens;
}

/** Seeds a plain stored session into the page before its scripts run. */
export async function seedSession(page: Page): Promise<Tokens> {
  const tokens = await devStackTokens();
  const session = JSON.stringify({
    accessToken: tokens.access_token,
    refreshToken: tokens.refresh_token,
    expiresAt: Date.now() + tokens.expires_in * 1000,
    user: null,
  });
  await page.addInitScript(
    ([key, value]) => {
      // Once per tab: a reload after sign-out must not sign the operator in again.
      if (sessionStorage.getItem('e2e-seeded') === null) {
        sessionStorage.setItem('e2e-seeded', '1');
        localStorage.setItem(key, value);
      }
    },
    ['vellumcord.auth.v2', session] as const,
  );
  return tokens;
}

/** The links the dev stack's relay holds open right now, by the user each serves. */
export async function relayLinks(): Promise<{ sub: string; since: number }[]> {
  const url = new URL(config.relayUrl.replace(/^wss:/, 'https:'));
  url.pathname += '/links';
  const reply = await call(url.href, 'GET');
  if (reply.status !== 200) throw new Error(`relay links: ${reply.status} ${reply.body}`);
  return (JSON.parse(reply.body) as { links: { sub: string; since: number }[] }).links;
}

/** Makes the dev stack's relay refuse these access tokens from now on ([] ends the refusal). */
export async function refuseRelayTokens(tokens: string[]): Promise<void> {
  const url = new URL(config.relayUrl.replace(/^wss:/, 'https:'));
  url.pathname += '/refused';
  const reply = await call(url.href, 'PUT', JSON.stringify({ tokens }), 'application/json');
  if (reply.status !== 200) throw new Error(`relay refusal: ${reply.status} ${reply.body}`);
}
