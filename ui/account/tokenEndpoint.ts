// The sign-in service's token endpoint, "/oauth/token": the exchange of an authorization code (with
// its PKCE verifier) for tokens, and the refresh of the tokens. JSON bodies both ways. A refused
// request throws its reply's explanation (error_description, errorDescription, error, message),
// else a fixed text; a request that reaches no server throws the HTTP layer's failure.

import { isObject } from '../core/isObject';
import type { HttpResponse } from '../shell/http';
import { REDIRECT_URI, explanationOf } from './oauth';

export type HttpReply = Pick<HttpResponse, 'ok' | 'status' | 'text'>;

export type HttpRequest = (
  url: string,
  init: { method: string; headers: Record<string, string>; body?: string },
) => Promise<HttpReply>;

/** Where the endpoint is and who asks. */
export interface TokenEndpointSettings {
  readonly authApiBase: string;
  readonly clientId: string;
}

/** What the endpoint answered: the access token, and the refresh token and lifetime when given. */
export interface TokenResponse {
  readonly access_token: string;
  readonly refresh_token?: string;
  readonly expires_in?: number;
}

export const EXCHANGE_FAILED = 'Sign-in failed';
export const REFRESH_FAILED = 'The sign-in could not be renewed';

/** The reply's JSON body. */
export async function readJson(reply: HttpReply): Promise<unknown> {
  return JSON.parse(await reply.text());
}

/** The text of a failed reply: its explanation, else the fallback. */
export async function errorFromResponse(reply: HttpReply, fallback: string): Promise<string> {
  try {
    return explanationOf(await reply.text(), fallback);
  } catch {
    return fallback;
  }
}

/** A successful reply's tokens; members of the wrong type count as absent. */
export function readTokenResponse(value: unknown): TokenResponse {
  if (!isObject(value) || typeof value.access_token !== 'string') {
    throw new Error('The sign-in service sent no access token');
  }
  return {
    access_token: value.access_token,
    refresh_token: typeof value.refresh_token === 'string' ? value.refresh_token : undefined,
    expires_in: typeof value.expires_in === 'number' ? value.expires_in : undefined,
  };
}

async function requestTokens(
  http: HttpRequest,
  { authApiBase }: TokenEndpointSettings,
  body: Record<string, string>,
  fallback: string,
): Promise<TokenResponse> {
  const reply = await http(`${authApiBase}/oauth/token`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!reply.ok) throw new Error(await errorFromResponse(reply, fallback));
  return readTokenResponse(await readJson(reply));
}

/** Exchanges an authorization code and its verifier for tokens. */
export function exchangeCode(
  http: HttpRequest,
  settings: TokenEndpointSettings,
  code: string,
  verifier: string,
): Promise<TokenResponse> {
  const body = {
    grant_type: 'authorization_code',
    code,
    redirect_uri: REDIRECT_URI,
    client_id: settings.clientId,
    code_verifier: verifier,
  };
  return requestTokens(http, settings, body, EXCHANGE_FAILED);
}

/** Asks for new tokens with the refresh token. */
export function refreshTokens(
  http: HttpRequest,
  settings: TokenEndpointSettings,
  refreshToken: string,
): Promise<TokenResponse> {
  const body = { grant_type: 'refresh_token', refresh_token: refreshToken, client_id: settings.clientId };
  return requestTokens(http, settings, body, REFRESH_FAILED);
}
