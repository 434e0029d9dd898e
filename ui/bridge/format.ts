// Text helpers shared by the clearance, telemetry and conversation views.

/** A received value as display text: missing (undefined or null) is empty. */
export function plain(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (typeof value === 'object') return jsonText(value);
  return String(value);
}

/** Deepest nesting of a result shown as JSON; deeper ones show a fallback. */
export const JSON_MAX_DEPTH = 64;
/** Longest JSON text of a result shown, in characters (256 KiB). */
export const JSON_MAX_LENGTH = 256 * 1024;

/** Whether arrays and objects nest more than `limit` levels deep; walked without recursion. */
function nestsDeeperThan(value: unknown, limit: number): boolean {
  const stack: [unknown, number][] = [[value, 0]];
  while (stack.length > 0) {
    const [current, depth] = stack.pop()!;
    if (typeof current !== 'object' || current === null) continue;
    if (depth + 1 > limit) return true;
    for (const member of Object.values(current)) stack.push([member, depth + 1]);
  }
  return false;
}

/**
 * A received value as JSON with two spaces per level, members in the order
 * they arrived; a missing value is empty text. A value nested deeper than 64
 * levels or longer than 256 KiB of text shows a short note instead, so a
 * hostile or runaway result cannot stall or break the row that shows it.
 */
export function jsonText(value: unknown): string {
  if (value === undefined) return '';
  if (nestsDeeperThan(value, JSON_MAX_DEPTH)) return `(not shown: nested deeper than ${JSON_MAX_DEPTH} levels)`;
  let text: string;
  try {
    text = JSON.stringify(value, null, 2) ?? '';
  } catch {
    return '(not shown: cannot be written as JSON)';
  }
  if (text.length > JSON_MAX_LENGTH)
    return `(not shown: ${Math.ceil(text.length / 1024)} KiB of JSON, more than 256 KiB)`;
  return text;
}

export interface ErrorInfo {
  code?: unknown;
  message?: unknown;
  reason?: unknown;
}

/** "⚠ code: message", with " — reason" when a non-empty reason is given. */
export function errorText(error: ErrorInfo | undefined | null): string {
  const base = `⚠ ${plain(error?.code)}: ${plain(error?.message)}`;
  const reason = plain(error?.reason);
  return reason === '' ? base : `${base} — ${reason}`;
}

/** The data address of an encoded picture: "data:image/<format>;base64,<data>". */
export function imageSource(image: { format?: unknown; base64?: unknown } | undefined | null): string {
  return `data:image/${plain(image?.format)};base64,${plain(image?.base64)}`;
}

/** The scope line of the conversation panel for n linked files and folders. */
export function scopeLine(n: number): string {
  if (n === 0) return 'Claude Code · no scope linked';
  return `Claude Code · ${n}${n === 1 ? ' folder' : ' folders'} in scope`;
}
