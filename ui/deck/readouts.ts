// The deck's texts derived from the stores.
import { NO_VALUE } from '../core/clock';

/** The first 8 characters of the session id; "—" while there is none. */
export function sessionText(sessionId: string): string {
  return sessionId === '' ? NO_VALUE : sessionId.slice(0, 8);
}

/** How long ago a picture arrived: tenths of a second below 10 s ("0.4 s"), whole seconds above ("12 s"). */
export function ageText(ms: number): string {
  const seconds = Math.max(0, ms) / 1000;
  return seconds < 10 ? `${(Math.floor(seconds * 10) / 10).toFixed(1)} s` : `${Math.floor(seconds)} s`;
}
