import { expect, test } from 'vitest';
import { base64UrlEncode, challengeFor, decodeJwtPayload, randomUrlSafeString } from './oauth';

const sha256 = (data: Uint8Array<ArrayBuffer>) => crypto.subtle.digest('SHA-256', data);

test('the S256 challenge of the RFC 7636 example verifier', async () => {
  expect(await challengeFor('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk', sha256)).toBe(
    'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
  );
});

test.each([
  [64, 64],
  [32, 32],
])('a random text of %i bytes keeps its first %i url-safe characters', (n, length) => {
  const text = randomUrlSafeString(n, (k) => Uint8Array.from({ length: k }, (_, i) => 250 - i));
  expect(text).toHaveLength(length);
  expect(text).toMatch(/^[A-Za-z0-9_-]+$/);
});

test('base64url uses "-" and "_" and drops the padding', () => {
  expect(base64UrlEncode(Uint8Array.from([0xfb, 0xff, 0xfe, 0x01]))).toBe('-__-AQ');
});

const part = (text: string) => Buffer.from(text, 'utf8').toString('base64url');

test.each([
  [
    'claims with non-ASCII text, padding left out',
    `h.${part('{"given_name":"Zoë","n":1}')}.s`,
    { given_name: 'Zoë', n: 1 },
  ],
  ['padding present', `h.${Buffer.from('{"a":1}').toString('base64')}.s`, { a: 1 }],
  ['no dot at all', 'opaque-token', null],
  ['a middle part that is not base64', 'h.@@@.s', null],
  ['a middle part that is not JSON', `h.${part('not json')}.s`, null],
  ['JSON that is not an object', `h.${part('[1,2]')}.s`, null],
  ['bytes that are not UTF-8', `h.${Buffer.from([0xff, 0xfe]).toString('base64url')}.s`, null],
])('decodeJwtPayload: %s', (_, token, claims) => {
  expect(decodeJwtPayload(token)).toEqual(claims);
});
