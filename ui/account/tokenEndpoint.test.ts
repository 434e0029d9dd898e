// The token endpoint's two requests, against a recorded HTTP layer: what is sent, and what a reply
// turns into (tokens, or the text the sign-in screen shows).
import { describe, expect, test } from 'vitest';
import { NetworkError } from '../core/errors';
import { reply, SETTINGS } from './authTesting';
import { EXCHANGE_FAILED, REFRESH_FAILED, exchangeCode, refreshTokens, type HttpReply } from './tokenEndpoint';

function endpoint(answer: HttpReply | Error) {
  const sent: { url: string; method: string; headers: Record<string, string>; body?: string }[] = [];
  const http = async (url: string, init: { method: string; headers: Record<string, string>; body?: string }) => {
    sent.push({ url, ...init });
    if (answer instanceof Error) throw answer;
    return answer;
  };
  return { http, sent };
}

describe('token endpoint', () => {
  test('the exchange and the refresh post JSON to /oauth/token with the client id', async () => {
    const { http, sent } = endpoint(reply(200, { access_token: 'a1' }));
    await exchangeCode(http, SETTINGS, 'code-1', 'verifier-1');
    await refreshTokens(http, SETTINGS, 'r1');
    expect(sent.map((r) => [r.method, r.url, r.headers])).toEqual([
      ['POST', 'https://signin.test/oauth/token', { 'Content-Type': 'application/json' }],
      ['POST', 'https://signin.test/oauth/token', { 'Content-Type': 'application/json' }],
    ]);
    expect(sent.map((r) => JSON.parse(r.body!))).toEqual([
      {
        grant_type: 'authorization_code',
        code: 'code-1',
        redirect_uri: 'vellumcord://callback',
        client_id: SETTINGS.clientId,
        code_verifier: 'verifier-1',
      },
      { grant_type: 'refresh_token', refresh_token: 'r1', client_id: SETTINGS.clientId },
    ]);
  });

  test.each([
    [
      'all three members',
      { access_token: 'a', refresh_token: 'r', expires_in: 60 },
      { access_token: 'a', refresh_token: 'r', expires_in: 60 },
    ],
    [
      'members of the wrong type count as absent',
      { access_token: 'a', refresh_token: 7, expires_in: '60' },
      { access_token: 'a' },
    ],
  ])('a reply with %s', async (_, body, tokens) => {
    const { http } = endpoint(reply(200, body));
    expect(JSON.parse(JSON.stringify(await exchangeCode(http, SETTINGS, 'c', 'v')))).toEqual(tokens);
  });

  test.each([
    [
      'a refusal with an explanation',
      reply(400, { error: 'invalid_grant', error_description: 'Code used' }),
      'Code used',
      'Code used',
    ],
    ['a refusal without JSON', reply(502, '<html>bad gateway</html>'), EXCHANGE_FAILED, REFRESH_FAILED],
    [
      'a success without an access token',
      reply(200, { token: 'a' }),
      'The sign-in service sent no access token',
      'The sign-in service sent no access token',
    ],
    ['a success that is not JSON', reply(200, 'not json'), /JSON/, /JSON/],
  ])('%s throws its text', async (_, answer, exchangeText, refreshText) => {
    const { http } = endpoint(answer);
    await expect(exchangeCode(http, SETTINGS, 'c', 'v')).rejects.toThrow(exchangeText);
    await expect(refreshTokens(http, SETTINGS, 'r')).rejects.toThrow(refreshText);
  });

  test("a request that reaches no server throws the HTTP layer's failure as it is", async () => {
    const failure = new NetworkError('connection refused');
    const { http } = endpoint(failure);
    await expect(exchangeCode(http, SETTINGS, 'c', 'v')).rejects.toBe(failure);
  });
});
