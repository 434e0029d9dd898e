import { describe, expect, test, vi } from 'vitest';

const calls = vi.hoisted(() => [] as unknown[][]);
vi.mock('./bridge', async (original) => {
  const actual = await original<typeof import('./bridge')>();
  return {
    ...actual,
    invoke: async (...args: unknown[]) => {
      calls.push(args);
      return args[1] === 'protect' ? 'v1:c2VhbGVk' : '{"a":1}';
    },
  };
});

import { isProtected, protect, unprotect } from './protect';

describe('data protection wrapper', () => {
  test('protect and unprotect call the shell service "protect" with their one argument', async () => {
    await expect(protect('{"a":1}')).resolves.toBe('v1:c2VhbGVk');
    await expect(unprotect('v1:c2VhbGVk')).resolves.toBe('{"a":1}');
    expect(calls).toEqual([
      ['protect', 'protect', { text: '{"a":1}' }],
      ['protect', 'unprotect', { value: 'v1:c2VhbGVk' }],
    ]);
  });

  test.each([
    ['v1:abc', true],
    ['{"accessToken":"v1:x"}', false],
    ['V1:abc', false],
    ['', false],
  ])('isProtected(%j) is %s', (value, expected) => {
    expect(isProtected(value)).toBe(expected);
  });
});
