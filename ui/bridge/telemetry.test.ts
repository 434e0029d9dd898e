import { describe, expect, test } from 'vitest';
import type { ActionResult, LogEntry } from './protocol';
import { categoryOf, countsAsAction, hasDetail, kindLabel } from './telemetry';

function logEntry(gated: boolean, result: ActionResult, type = 'tap'): LogEntry {
  return { id: 'e', at: 0, action: { type, device: 'd' }, gated, summary: 's', durationMs: 1, result };
}

describe('categoryOf', () => {
  test.each([
    ['screenshot', 'context'],
    ['getUiTree', 'context'],
    ['getLayout', 'context'],
    ['getDesignTokens', 'context'],
    ['consoleMessages', 'context'],
    ['networkRequests', 'context'],
    ['waitFor', 'control'],
    // Running code and handing over files drive the page.
    ['evaluate', 'driving'],
    ['uploadFile', 'driving'],
    ['tap', 'driving'],
    ['Screenshot', 'driving'],
    ['waitfor', 'driving'],
    ['', 'driving'],
    ['toString', 'driving'],
  ])('%j is %s', (name, category) => {
    expect(categoryOf(name)).toBe(category);
  });
});

describe('derived row values', () => {
  test.each<[string, boolean, ActionResult, boolean, string, boolean]>([
    // name, gated, result, counts, kind label, has detail
    ['gated ack', true, { ok: true, kind: 'ack' }, true, 'ack', false],
    ['gated failure', true, { ok: false, kind: 'ack' }, true, 'error', true],
    ['ungated ack', false, { ok: true, kind: 'ack' }, true, 'ack', false],
    ['failed ack', false, { ok: false, kind: 'ack' }, false, 'error', true],
    ['screenshot', false, { ok: true, kind: 'image', image: { format: 'png', base64: '' } }, false, 'image', true],
    ['gated screenshot', true, { ok: true, kind: 'image', image: { format: 'png', base64: '' } }, true, 'image', true],
    [
      'unchanged screenshot',
      false,
      { ok: true, kind: 'image', image: { format: '', base64: '', unchanged: true } },
      false,
      'image',
      true,
    ],
    ['tree', false, { ok: true, kind: 'tree' }, false, 'tree', true],
    ['layout', false, { ok: true, kind: 'layout' }, false, 'layout', true],
    ['tokens', false, { ok: true, kind: 'tokens' }, false, 'tokens', true],
    ['comparison', false, { ok: true, kind: 'comparison' }, false, 'comparison', true],
    ['console', false, { ok: true, kind: 'console', console: { entries: [] } }, false, 'console', true],
    ['network', false, { ok: true, kind: 'network', network: { entries: [] } }, false, 'network', true],
    ['cleared evaluation', true, { ok: true, kind: 'evaluation', evaluation: { value: 2 } }, true, 'evaluation', true],
    ['unknown kind', false, { ok: true, kind: 'waited' }, false, 'waited', false],
    ['upper-case ACK', false, { ok: true, kind: 'ACK' }, false, 'ACK', false],
    ['failure without kind', false, { ok: false }, false, 'error', true],
  ])('%s', (_name, gated, result, counts, label, detail) => {
    const e = logEntry(gated, result);
    expect(countsAsAction(e)).toBe(counts);
    expect(kindLabel(e)).toBe(label);
    expect(hasDetail(e)).toBe(detail);
  });
});
