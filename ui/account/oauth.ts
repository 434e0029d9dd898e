// The pure pieces of the sign-in flow: random texts, the S256 challenge, the authorize address,
// reading the access token's claims and turning a failed reply into the text the operator sees.

import { isObject } from '../core/isObject';

export const REDIRECT_URI = 'vellumcord://callback';
export const OAUTH_SCOPES = 'openid email profile offline_access';

/** base64url (RFC 4648 §5) without "=" padding. */
export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** n characters of base64url text made from n secure random bytes. */
export function randomUrlSafeString(n: number, randomBytes: (n: number) => Uint8Array): string {
  return base64UrlEncode(randomBytes(n)).slice(0, n);
}

/** The S256 code challenge: base64url of SHA-256 over the verifier's UTF-8 bytes. */
export async function challengeFor(
  verifier: string,
  sha256: (data: Uint8Array<ArrayBuffer>) => Promise<ArrayBuffer>,
): Promise<string> {
  return base64UrlEncode(new Uint8Array(await sha256(new TextEncoder().encode(verifier))));
}

export interface AuthorizeRequest {
  authorizeUrl: string;
  clientId: string;
  state: string;
  challenge: string;
}

/** The authorize page's address with its query in form encoding, parameters in fixed order. */
export function authorizeAddress({ authorizeUrl, clientId, state, challenge }: AuthorizeRequest): string {
  const query = new URLSearchParams([
    ['client_id', clientId],
    ['response_type', 'code'],
    ['redirect_uri', REDIRECT_URI],
    ['scope', OAUTH_SCOPES],
    ['state', state],
    ['code_challenge', challenge],
    ['code_challenge_method', 'S256'],
  ]);
  return `${authorizeUrl}?${query.toString()}`;
}

/** The claims of a JWT (its middle part as base64url UTF-8 JSON), or null when that fails. */
export function decodeJwtPayload(token: string): Record<string, unknown> | null {
  const parts = token.split('.');
  if (parts.length < 2) return null;
  try {
    const base64 = parts[1].replace(/-/g, '+').replace(/_/g, '/');
    const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
    const binary = atob(padded);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    const claims: unknown = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
    return isObject(claims) ? claims : null;
  } catch {
    return null;
  }
}

const EXPLANATION_MEMBERS = ['error_description', 'errorDescription', 'error', 'message'] as const;

/** The explanation a failed reply's JSON body carries, else the fallback. */
export function explanationOf(body: string, fallback: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return fallback;
  }
  if (!isObject(parsed)) return fallback;
  for (const member of EXPLANATION_MEMBERS) {
    const value = parsed[member];
    if (value === undefined || value === null) continue;
    return typeof value === 'string' ? value : JSON.stringify(value);
  }
  return fallback;
}
