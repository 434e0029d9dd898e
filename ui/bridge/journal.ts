// A web page's console and network as the telemetry shows them: a heading line and one line per
// entry, read from the "console" and "network" results the daemon logs. Every member may be
// missing or of another type; what is missing shows as empty text, so no result breaks its row.

import { isObject } from '../core/isObject';
import { plain } from './format';

export interface JournalView {
  /** "3 entries · cursor 17", with " · 2 older left out" when the daemon dropped some. */
  meta: string;
  lines: string[];
}

function entriesOf(answer: unknown): Record<string, unknown>[] {
  if (!isObject(answer) || !Array.isArray(answer.entries)) return [];
  return answer.entries.filter(isObject);
}

function metaOf(answer: unknown, count: number, extra: string): string {
  const record = isObject(answer) ? answer : {};
  const from = record.from === 'cursor' ? 'since the cursor' : 'since the last navigation';
  let meta = `${count} ${count === 1 ? 'entry' : 'entries'} ${from} · cursor ${plain(record.cursor)}`;
  if (typeof record.omitted === 'number' && record.omitted > 0) meta += ` · ${record.omitted} older left out`;
  return meta + extra;
}

/** "error · network · Failed to load resource … — https://…/x:12" */
export function consoleView(answer: unknown): JournalView {
  const entries = entriesOf(answer);
  const lines = entries.map((entry) => {
    let line = `${plain(entry.level)} · ${plain(entry.source)} · ${plain(entry.text)}`;
    if (entry.url !== undefined)
      line += ` — ${plain(entry.url)}${entry.line !== undefined ? `:${plain(entry.line)}` : ''}`;
    return line;
  });
  return { meta: metaOf(answer, entries.length, ''), lines };
}

/** "GET https://…/api → 404 · Fetch · 12 ms · 512 B", or "→ failed net::ERR_…". */
export function networkView(answer: unknown): JournalView {
  const entries = entriesOf(answer);
  const lines = entries.map((entry) => {
    const outcome =
      entry.failed !== undefined
        ? `failed ${plain(entry.failed)}`
        : entry.status !== undefined
          ? plain(entry.status)
          : 'pending';
    let line = `${plain(entry.method)} ${plain(entry.url)} → ${outcome} · ${plain(entry.type)}`;
    if (entry.durationMs !== undefined) line += ` · ${plain(entry.durationMs)} ms`;
    if (entry.size !== undefined) line += ` · ${plain(entry.size)} B`;
    return line;
  });
  const hidden = isObject(answer) && typeof answer.staticLeftOut === 'number' ? answer.staticLeftOut : 0;
  return { meta: metaOf(answer, entries.length, hidden > 0 ? ` · ${hidden} static left out` : ''), lines };
}
