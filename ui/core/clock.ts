// The page's one clock formatter: the time of day as HH:MM:SS on the 24-hour clock, in the
// page's local time or in UTC (the header's clock).

/** Shown in place of a value that is missing or cannot be read. */
export const NO_VALUE = '—';

// hourCycle 'h23' rather than hour12 false: some engines answer hour12 false
// with the 'h24' cycle and print midnight as "24:00:00".
const formats = new Map<string | undefined, Intl.DateTimeFormat>();

function formatFor(timeZone: string | undefined): Intl.DateTimeFormat {
  let format = formats.get(timeZone);
  if (format === undefined) {
    format = new Intl.DateTimeFormat('en-GB', {
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      hourCycle: 'h23',
      timeZone,
    });
    formats.set(timeZone, format);
  }
  return format;
}

/**
 * A time (milliseconds since the epoch, a Date, or ISO 8601 text) as the time of day, HH:MM:SS on
 * the 24-hour clock, in local time unless `timeZone` names another ("UTC"); "—" when it is
 * missing or unreadable.
 */
export function clockTime(at: unknown, timeZone?: string): string {
  let date: Date;
  if (at instanceof Date) date = at;
  else if (typeof at === 'number') date = new Date(at);
  else if (typeof at === 'string' && at.trim() !== '') date = new Date(at);
  else return NO_VALUE;
  // An out-of-range or unparseable value makes an invalid date, which the
  // formatter would reject with a RangeError.
  if (Number.isNaN(date.getTime())) return NO_VALUE;
  return formatFor(timeZone).format(date);
}
