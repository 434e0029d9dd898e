// How logged actions are sorted, counted and labelled. The client counts with `countsAsAction`;
// the telemetry stream filters with `categoryOf` and derives each row from `kindLabel` and `hasDetail`.

import type { LogEntry } from './protocol';

export type ActionCategory = 'context' | 'control' | 'driving';

export const ACTION_CATEGORIES: readonly ActionCategory[] = ['context', 'control', 'driving'];

/** Actions that only read a device's state: its screen, and a web page's console and network. */
const CONTEXT_ACTIONS: ReadonlySet<string> = new Set([
  'screenshot',
  'getUiTree',
  'getLayout',
  'getDesignTokens',
  'consoleMessages',
  'networkRequests',
]);

/** Result kinds that open a detail view when the action succeeded. */
const DETAIL_KINDS: ReadonlySet<string> = new Set([
  'image',
  'tree',
  'layout',
  'tokens',
  'comparison',
  'console',
  'network',
  'evaluation',
]);

export function categoryOf(actionType: string): ActionCategory {
  if (CONTEXT_ACTIONS.has(actionType)) return 'context';
  if (actionType === 'waitFor') return 'control';
  return 'driving';
}

/** A gated entry counts whatever its outcome; otherwise only a successful plain acknowledgement. */
export function countsAsAction(entry: LogEntry): boolean {
  return entry.gated === true || (entry.result.ok === true && entry.result.kind === 'ack');
}

/** The row's kind: the result's kind when it succeeded, "error" otherwise. */
export function kindLabel(entry: LogEntry): string {
  return entry.result.ok === true ? (entry.result.kind ?? '') : 'error';
}

/** Whether the row opens: every failure, and successes whose kind has something to show. */
export function hasDetail(entry: LogEntry): boolean {
  if (entry.result.ok !== true) return true;
  return DETAIL_KINDS.has(entry.result.kind ?? '');
}
