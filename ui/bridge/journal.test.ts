import { describe, expect, test } from 'vitest';
import { consoleView, networkView } from './journal';

describe('the telemetry lines of a page’s console and network', () => {
  test('console entries read as level, source, text and place', () => {
    const view = consoleView({
      entries: [
        {
          level: 'error',
          source: 'exception',
          text: 'TypeError: x is undefined',
          url: 'https://a.test/app.js',
          line: 10,
        },
        { level: 'warning', source: 'console', text: 'deprecated' },
      ],
      cursor: '17',
      from: 'navigation',
      omitted: 2,
    });
    expect(view).toEqual({
      meta: '2 entries since the last navigation · cursor 17 · 2 older left out',
      lines: [
        'error · exception · TypeError: x is undefined — https://a.test/app.js:10',
        'warning · console · deprecated',
      ],
    });
  });

  test('requests read as method, address, outcome, type, time and size', () => {
    const view = networkView({
      entries: [
        { method: 'GET', url: 'https://a.test/api', status: 404, type: 'Fetch', durationMs: 12, size: 512 },
        { method: 'POST', url: 'https://down.test/', failed: 'net::ERR_NAME_NOT_RESOLVED', type: 'XHR' },
        { method: 'GET', url: 'https://a.test/slow', type: 'Fetch' },
      ],
      cursor: '9',
      from: 'cursor',
      staticLeftOut: 3,
    });
    expect(view).toEqual({
      meta: '3 entries since the cursor · cursor 9 · 3 static left out',
      lines: [
        'GET https://a.test/api → 404 · Fetch · 12 ms · 512 B',
        'POST https://down.test/ → failed net::ERR_NAME_NOT_RESOLVED · XHR',
        'GET https://a.test/slow → pending · Fetch',
      ],
    });
  });

  test.each([
    ['nothing', undefined],
    ['a text', 'entries'],
    ['entries that are not a list', { entries: { level: 'error' } }],
    ['entries that are not records', { entries: [1, null, 'x'], cursor: 4 }],
  ])('a malformed answer (%s) shows no lines and breaks nothing', (_case, answer) => {
    expect(consoleView(answer).lines).toEqual([]);
    expect(networkView(answer).lines).toEqual([]);
  });
});
