import { describe, expect, test } from 'vitest';
import { clockTime } from './clock';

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

test('the header clock reads UTC, midnight as 00', () => {
  expect(clockTime(Date.UTC(2024, 0, 1, 0, 0, 7), 'UTC')).toBe('00:00:07');
  expect(clockTime(new Date(Date.UTC(2024, 5, 9, 23, 59, 59)), 'UTC')).toBe('23:59:59');
});
