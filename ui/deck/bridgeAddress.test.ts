import { describe, expect, test } from 'vitest';
import { bridgeAddressFor, bridgeAddressFromQuery } from './bridgeAddress';

describe('bridge address from the page query', () => {
  test.each([
    ['?bridge=ws://127.0.0.1:40123', 'ws://127.0.0.1:40123'],
    ['?bridge=wss%3A%2F%2Fbridge.local%2Fws', 'wss://bridge.local/ws'],
    ['?other=1&bridge=ws://[::1]:7000', 'ws://[::1]:7000'],
  ])('%s names %s', (search, expected) => {
    expect(bridgeAddressFromQuery(search)).toBe(expected);
    expect(bridgeAddressFor('ws://127.0.0.1:7878', search)).toBe(expected);
  });

  test.each([
    ['', 'no query'],
    ['?bridge=', 'an empty value'],
    ['?bridge=http://127.0.0.1:7878', 'a web address'],
    ['?bridge=javascript:alert(1)', 'a script address'],
    ['?bridge=127.0.0.1:7878', 'no scheme'],
    ['?bridge=ws://user:secret@127.0.0.1:7878', 'credentials in the address'],
  ])('%s (%s) falls back to the project address', (search) => {
    expect(bridgeAddressFromQuery(search)).toBeNull();
    expect(bridgeAddressFor('ws://127.0.0.1:7878', search)).toBe('ws://127.0.0.1:7878');
  });

  test('only the dev flavor honours the query', () => {
    expect(bridgeAddressFor('ws://127.0.0.1:7878', '?bridge=ws://127.0.0.1:40123', 'dev')).toBe('ws://127.0.0.1:40123');
    expect(bridgeAddressFor('ws://127.0.0.1:7878', '?bridge=ws://127.0.0.1:40123', 'release')).toBe(
      'ws://127.0.0.1:7878',
    );
  });
});
