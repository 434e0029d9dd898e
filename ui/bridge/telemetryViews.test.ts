import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ActionResult, LogEntry } from './protocol';
import TelemetryRow from './TelemetryRow.svelte';
import TelemetryStream from './TelemetryStream.svelte';
import { inBridge, makeTestClient } from './testing';

const AT = new Date(2024, 4, 17, 8, 3, 9).getTime();

function entry(
  id: string,
  type: string,
  result: ActionResult = { ok: true, kind: 'ack' },
  extra: Partial<LogEntry> = {},
): LogEntry {
  return {
    id,
    at: AT,
    action: { type, device: 'web-1' },
    gated: false,
    summary: `${type} ${id}`,
    durationMs: 42,
    result,
    ...extra,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('TelemetryRow head', () => {
  function head(e: LogEntry) {
    const { container } = render(TelemetryRow, { entry: e });
    const row = container.querySelector('.row')!;
    const text = (cls: string) => row.querySelector(`.head .${cls}`)?.textContent ?? null;
    return { row, text };
  }

  test('shows time, summary, kind, duration and the category and kind as attributes', () => {
    const { row, text } = head(entry('e1', 'getLayout', { ok: true, kind: 'layout', layout: { summary: 's' } }));
    expect(row.getAttribute('data-cat')).toBe('context');
    expect(row.getAttribute('data-kind')).toBe('layout');
    expect(text('time')).toBe('08:03:09');
    expect(row.querySelector('.head .dot')).not.toBeNull();
    expect(text('summary')).toBe('getLayout e1');
    expect(text('chip')).toBe('layout');
    expect(text('dur')).toBe('42ms');
    expect(text('gated')).toBeNull();
  });

  test.each([
    ['epoch milliseconds', AT, '08:03:09'],
    ['local ISO text', '2024-05-17T23:59:58', '23:59:58'],
    ['ISO text at midnight', '2024-05-17T00:00:01', '00:00:01'],
    ['missing', undefined, '—'],
    ['garbage text', 'last tuesday', '—'],
  ])('time from %s', (_name, at, expected) => {
    expect(head(entry('e1', 'tap', undefined, { at })).text('time')).toBe(expected);
  });

  test('a missing duration leaves the number empty', () => {
    expect(head(entry('e1', 'tap', undefined, { durationMs: undefined })).text('dur')).toBe('ms');
  });

  test('a gated entry shows the badge', () => {
    expect(head(entry('e1', 'tap', undefined, { gated: true })).text('gated')).toBe('GATED');
  });

  test.each([
    [
      'failed screenshot',
      'screenshot',
      { ok: false, kind: 'image', error: { code: 'E', message: 'm' } },
      'context',
      'error',
    ],
    ['wait', 'waitFor', { ok: true, kind: 'ack' }, 'control', 'ack'],
    ['unknown action', 'frobnicate', { ok: true, kind: 'scrolled' }, 'driving', 'scrolled'],
  ])('%s is marked %s / %s', (_name, type, result, cat, kind) => {
    const { row, text } = head(entry('e1', type, result as ActionResult));
    expect(row.getAttribute('data-cat')).toBe(cat);
    expect(row.getAttribute('data-kind')).toBe(kind);
    expect(text('chip')).toBe(kind);
  });

  test('received texts are shown as text, never as markup', () => {
    const markup = '<img src=x onerror=alert(1)>';
    const { container } = render(TelemetryRow, {
      entry: entry('e1', 'tap', { ok: false, error: { code: '<b>', message: markup } }, { summary: markup }),
    });
    expect(container.querySelector('.summary')?.textContent).toBe(markup);
    fireEvent.click(container.querySelector('.head')!);
    flushSync();
    expect(container.querySelector('.err')?.textContent).toBe(`⚠ <b>: ${markup}`);
    expect(container.querySelector('.row img, .row b')).toBeNull();
  });
});

describe('TelemetryRow detail', () => {
  async function opened(result: ActionResult, type = 'tap') {
    const { container } = render(TelemetryRow, { entry: entry('e1', type, result) });
    const row = container.querySelector('.row')!;
    const button = row.querySelector('button.head')!;
    await fireEvent.click(button);
    return { row, button, detail: row.querySelector('.detail') };
  }

  test.each([
    [
      'image',
      { ok: true, kind: 'image', image: { format: 'png', base64: 'iVBORw0KGgo=' } },
      (d: Element) => {
        const img = d.querySelector('img.shot')!;
        expect(img.getAttribute('alt')).toBe('screenshot');
        expect(img.getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
      },
    ],
    [
      'unchanged image',
      { ok: true, kind: 'image', image: { unchanged: true } as never },
      (d: Element) => {
        expect(d.childElementCount).toBe(0);
        expect(d.textContent?.trim()).toBe('');
      },
    ],
    [
      'tree',
      { ok: true, kind: 'tree', tree: { mode: 'semantic', nodeCount: 42, text: 'root\n  button "Log in"' } },
      (d: Element) => {
        expect(d.querySelector('.meta')?.textContent).toBe('semantic tree · 42 nodes');
        expect(d.querySelector('pre')?.textContent).toBe('root\n  button "Log in"');
      },
    ],
    [
      'tree with members missing',
      { ok: true, kind: 'tree', tree: {} },
      (d: Element) => {
        expect(d.querySelector('.meta')?.textContent).toBe(' tree ·  nodes');
        expect(d.querySelector('pre')?.textContent).toBe('');
      },
    ],
    [
      'layout',
      { ok: true, kind: 'layout', layout: JSON.parse('{"summary":"2 overflows","z":1,"a":[true]}') },
      (d: Element) => {
        expect(d.querySelector('.meta')?.textContent).toBe('2 overflows');
        expect(d.querySelector('pre')?.textContent).toBe(
          '{\n  "summary": "2 overflows",\n  "z": 1,\n  "a": [\n    true\n  ]\n}',
        );
      },
    ],
    [
      'tokens',
      { ok: true, kind: 'tokens', tokens: { tokens: JSON.parse('{"space":{"sm":4},"color":"#fff"}'), other: 1 } },
      (d: Element) => {
        expect(d.querySelector('pre')?.textContent).toBe('{\n  "space": {\n    "sm": 4\n  },\n  "color": "#fff"\n}');
      },
    ],
    [
      'comparison',
      { ok: true, kind: 'comparison', comparison: [{ diff: 0.5 }] },
      (d: Element) => {
        expect(d.querySelector('pre')?.textContent).toBe('[\n  {\n    "diff": 0.5\n  }\n]');
      },
    ],
    [
      'console',
      {
        ok: true,
        kind: 'console',
        console: { entries: [{ level: 'error', source: 'console', text: 'boom' }], cursor: '3', from: 'navigation' },
      },
      (d: Element) => {
        expect(d.querySelector('.meta')?.textContent).toBe('1 entry since the last navigation · cursor 3');
        expect(d.querySelector('pre')?.textContent).toBe('error · console · boom');
      },
    ],
    [
      'network',
      {
        ok: true,
        kind: 'network',
        network: {
          entries: [
            { method: 'GET', url: 'https://a.test/', status: 200, type: 'Document' },
            { method: 'GET', url: 'https://a.test/api', status: 404, type: 'Fetch' },
          ],
          cursor: '5',
          from: 'navigation',
        },
      },
      (d: Element) => {
        expect(d.querySelector('.meta')?.textContent).toBe('2 entries since the last navigation · cursor 5');
        expect(d.querySelector('pre')?.textContent).toBe(
          'GET https://a.test/ → 200 · Document\nGET https://a.test/api → 404 · Fetch',
        );
      },
    ],
    [
      'evaluation',
      { ok: true, kind: 'evaluation', evaluation: { type: 'object', value: { title: 'Files' } } },
      (d: Element) => {
        expect(d.querySelector('.meta')?.textContent).toBe('object');
        expect(d.querySelector('pre')?.textContent).toBe('{\n  "title": "Files"\n}');
      },
    ],
    [
      'error without reason',
      { ok: false, kind: 'tree', error: { code: 'E_NODE', message: 'no such node' } },
      (d: Element) => {
        expect(d.querySelector('.err')?.textContent).toBe('⚠ E_NODE: no such node');
        expect(d.querySelector('pre')).toBeNull();
      },
    ],
    [
      'error with reason',
      { ok: false, error: { code: 'DENIED', message: 'refused', reason: 'denied in cockpit' } },
      (d: Element) => {
        expect(d.querySelector('.err')?.textContent).toBe('⚠ DENIED: refused — denied in cockpit');
      },
    ],
    [
      'error with an empty reason',
      { ok: false, error: { code: 'E', message: 'm', reason: '' } },
      (d: Element) => {
        expect(d.querySelector('.err')?.textContent).toBe('⚠ E: m');
      },
    ],
  ] as [string, ActionResult, (d: Element) => void][])('%s opens to its detail', async (_name, result, check) => {
    const { row, button, detail } = await opened(result);
    expect(row.classList).toContain('open');
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect(button.classList).toContain('opens');
    expect(row.querySelector('.caret')?.textContent).toBe('▾');
    expect(detail).not.toBeNull();
    check(detail!);
  });

  test.each([
    ['ack', { ok: true, kind: 'ack' }],
    ['an unknown kind', { ok: true, kind: 'scrolled' }],
  ] as [string, ActionResult][])('%s has no caret, never opens and keeps the default cursor', async (_name, result) => {
    const { row, button, detail } = await opened(result);
    expect(detail).toBeNull();
    expect(row.querySelector('.caret')).toBeNull();
    expect(row.classList).not.toContain('open');
    expect(button.getAttribute('aria-expanded')).toBe('false');
    expect(button.classList).not.toContain('opens');
  });

  test('a second click closes the row', async () => {
    const { row, button } = await opened({ ok: false, error: { code: 'E', message: 'm' } });
    await fireEvent.click(button);
    expect(row.querySelector('.detail')).toBeNull();
    expect(row.classList).not.toContain('open');
    expect(button.getAttribute('aria-expanded')).toBe('false');
    expect(row.querySelector('.caret')?.textContent).toBe('▸');
  });
});

describe('TelemetryStream', () => {
  const LOG = [
    entry('tap', 'tap'),
    entry('shot', 'screenshot', { ok: true, kind: 'image', image: { format: 'png', base64: 'AA==' } }),
    entry('wait', 'waitFor'),
    entry('layout', 'getLayout', { ok: true, kind: 'layout', layout: {} }),
    entry('odd', 'frobnicate'),
  ];

  /** A client whose log holds `entries`, the first of them newest. */
  function clientWith(entries: LogEntry[]) {
    const t = makeTestClient();
    t.client.connect();
    const socket = t.latest();
    socket.open();
    for (const e of [...entries].reverse()) socket.receive({ type: 'actionLogged', entry: e });
    return { client: t.client, socket };
  }

  function shown(container: HTMLElement) {
    return [...container.querySelectorAll('.rows .row')].map(
      (row) => row.querySelector('.summary')?.textContent?.split(' ')[1],
    );
  }

  const STANDBY = 'standing by — agent activity streams here';

  test.each([
    ['all', LOG, ['tap', 'shot', 'wait', 'layout', 'odd']],
    ['driving', LOG, ['tap', 'odd']],
    ['context', LOG, ['shot', 'layout']],
    ['context', [entry('tap', 'tap'), entry('odd', 'frobnicate')], []],
    ['driving', [entry('wait', 'waitFor')], []],
    ['all', [], []],
  ] as const)('under %s shows %#', (filter, entries, expected) => {
    const { client } = clientWith([...entries]);
    const { container } = render(TelemetryStream, inBridge({ client }, { filter }));
    expect(shown(container)).toEqual(expected);
    const standby = container.querySelector('.standby');
    if (expected.length === 0) {
      expect(standby?.textContent?.trim()).toBe(STANDBY);
      expect(container.querySelector('.rows')).toBeNull();
    } else {
      expect(standby).toBeNull();
    }
  });

  test('filter buttons in order, the chosen one active, a click choosing another', async () => {
    const { client } = clientWith(LOG);
    const { container } = render(TelemetryStream, inBridge({ client }));
    expect(container.querySelector('.sec-head .label')?.textContent).toBe('Telemetry');
    const buttons = () => [...container.querySelectorAll<HTMLButtonElement>('.filters button')];
    const active = () =>
      buttons()
        .filter((b) => b.classList.contains('active'))
        .map((b) => b.textContent);
    expect(buttons().map((b) => b.textContent)).toEqual(['all', 'driving', 'context']);
    expect(active()).toEqual(['all']);

    await fireEvent.click(buttons()[2]);
    expect(active()).toEqual(['context']);
    expect(shown(container)).toEqual(['shot', 'layout']);

    await fireEvent.click(buttons()[1]);
    expect(active()).toEqual(['driving']);
    expect(shown(container)).toEqual(['tap', 'odd']);
  });

  test('an open row stays open when new rows arrive above it', async () => {
    const { client, socket } = clientWith([entry('layout', 'getLayout', { ok: true, kind: 'layout', layout: {} })]);
    const { container } = render(TelemetryStream, inBridge({ client }));
    await fireEvent.click(container.querySelector('.row .head')!);

    socket.receive({
      type: 'actionLogged',
      entry: entry('shot', 'screenshot', { ok: true, kind: 'image', image: { unchanged: true } as never }),
    });
    socket.receive({ type: 'actionLogged', entry: entry('tap', 'tap') });
    flushSync();

    const rows = [...container.querySelectorAll('.rows .row')];
    expect(shown(container)).toEqual(['tap', 'shot', 'layout']);
    expect(rows.map((r) => r.classList.contains('open'))).toEqual([false, false, true]);
  });

  test('a row hidden by the filter comes back closed', async () => {
    const { client } = clientWith([entry('layout', 'getLayout', { ok: true, kind: 'layout', layout: {} })]);
    const { container } = render(TelemetryStream, inBridge({ client }));
    const filters = [...container.querySelectorAll<HTMLButtonElement>('.filters button')];
    await fireEvent.click(container.querySelector('.row .head')!);
    expect(container.querySelector('.row')?.classList).toContain('open');

    await fireEvent.click(filters[1]);
    expect(container.querySelector('.standby')).not.toBeNull();
    await fireEvent.click(filters[0]);
    expect(container.querySelector('.row')?.classList).not.toContain('open');
  });
});
