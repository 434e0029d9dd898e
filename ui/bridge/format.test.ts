import { describe, expect, test } from 'vitest';
import { clockTime, errorText, imageSource, jsonText, plain, scopeLine } from './format';

const pad = (n: number) => String(n).padStart(2, '0');

describe('clockTime', () => {
  test.each([
    ['midnight stays 00, never 24', new Date(2024, 0, 1, 0, 0, 0).getTime(), '00:00:00'],
    ['just after midnight', new Date(2024, 0, 1, 0, 5, 3).getTime(), '00:05:03'],
    ['morning with leading zeros', new Date(2024, 5, 9, 9, 7, 1).getTime(), '09:07:01'],
    ['afternoon on the 24-hour clock', new Date(2024, 5, 9, 13, 45, 30).getTime(), '13:45:30'],
    ['last second of the day', new Date(2024, 11, 31, 23, 59, 59).getTime(), '23:59:59'],
    ['local ISO text', '2024-03-05T00:00:07', '00:00:07'],
    ['local ISO text with fraction', '2024-03-05T17:08:09.250', '17:08:09'],
  ])('%s', (_name, at, expected) => {
    expect(clockTime(at)).toBe(expected);
  });

  test('ISO text with an offset shows in local time', () => {
    const at = '2024-03-05T12:34:56Z';
    const d = new Date(at);
    expect(clockTime(at)).toBe(`${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`);
  });

  test.each([
    ['missing', undefined],
    ['null', null],
    ['empty text', ''],
    ['blank text', '   '],
    ['words', 'yesterday'],
    ['not a number', Number.NaN],
    ['infinite', Number.POSITIVE_INFINITY],
    ['beyond the date range', 8.64e15 + 1],
    ['an object', { at: 1 }],
    ['a flag', true],
  ])('%s shows a dash', (_name, at) => {
    expect(clockTime(at)).toBe('—');
  });
});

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
