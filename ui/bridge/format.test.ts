import { describe, expect, test } from 'vitest';
import { errorText, imageSource, jsonText, plain, scopeLine } from './format';
describe('jsonText', () => {
  test('two-space indent with members in received order', () => {
    const value = JSON.parse('{"z":1,"a":{"y":[1,"two"],"b":null}}');
    expect(jsonText(value)).toBe(
      '{\n  "z": 1,\n  "a": {\n    "y": [\n      1,\n      "two"\n    ],\n    "b": null\n  }\n}',
    );
  });

  test.each([
    ['missing', undefined, ''],
    ['null is a value', null, 'null'],
    ['a number', 0, '0'],
    ['a text', 'x', '"x"'],
  ])('%s', (_name, value, expected) => {
    expect(jsonText(value)).toBe(expected);
  });

  const nested = (levels: number): unknown => {
    let value: unknown = 1;
    for (let i = 0; i < levels; i++) value = i % 2 ? [value] : { v: value };
    return value;
  };
  test.each([
    ['64 levels are shown', nested(64), /^\[\n/],
    ['65 levels fall back', nested(65), /^\(not shown: nested deeper than 64 levels\)$/],
    // Deep enough to overflow the stack of JSON.stringify itself.
    ['a million levels fall back', nested(1_000_000), /^\(not shown: nested deeper than 64 levels\)$/],
    ['256 KiB of text are shown', 'x'.repeat(256 * 1024 - 2), /^"x+"$/],
    [
      'more than 256 KiB fall back',
      { text: 'x'.repeat(300 * 1024) },
      /^\(not shown: 301 KiB of JSON, more than 256 KiB\)$/,
    ],
  ])('%s', (_name, value, expected) => {
    expect(jsonText(value)).toMatch(expected);
  });
});

describe('plain', () => {
  test.each([
    [undefined, ''],
    [null, ''],
    [0, '0'],
    [false, 'false'],
    ['text', 'text'],
  ])('%j → %j', (value, expected) => {
    expect(plain(value)).toBe(expected);
  });
});

describe('errorText', () => {
  test.each([
    ['without reason', { code: 'E_TAP', message: 'no such node' }, '⚠ E_TAP: no such node'],
    ['with an empty reason', { code: 'E_TAP', message: 'no such node', reason: '' }, '⚠ E_TAP: no such node'],
    [
      'with a reason',
      { code: 'DENIED', message: 'refused', reason: 'denied in cockpit' },
      '⚠ DENIED: refused — denied in cockpit',
    ],
    ['with nothing known', undefined, '⚠ : '],
    ['with only a message', { message: 'lost' }, '⚠ : lost'],
  ])('%s', (_name, error, expected) => {
    expect(errorText(error)).toBe(expected);
  });
});

test('imageSource builds the data address', () => {
  expect(imageSource({ format: 'jpeg', base64: 'AAAA' })).toBe('data:image/jpeg;base64,AAAA');
});

describe('scopeLine', () => {
  test.each([
    [0, 'Claude Code · no scope linked'],
    [1, 'Claude Code · 1 folder in scope'],
    [2, 'Claude Code · 2 folders in scope'],
    [11, 'Claude Code · 11 folders in scope'],
  ])('%i paths', (n, expected) => {
    expect(scopeLine(n)).toBe(expected);
  });
});
