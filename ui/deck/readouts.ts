// The header's texts derived from the stores.
import type { AuthStore } from './stores';

export const NO_VALUE = '—';

/** The first 8 characters of the session id; "—" while there is none. */
export function sessionText(sessionId: string): string {
  return sessionId === '' ? NO_VALUE : sessionId.slice(0, 8);
}

/**
 * The signed-in operator's e-mail: the user's, else the account's. Only an absent value falls
 * through; an empty e-mail text is used as it is.
 */
export function knownEmail(auth: Pick<AuthStore, 'user' | 'account'>): string | undefined {
  const fromUser = auth.user?.email;
  if (typeof fromUser === 'string') return fromUser;
  const fromAccount = auth.account?.email;
  return typeof fromAccount === 'string' ? fromAccount : undefined;
}

/** The account menu's e-mail text: "account" when no e-mail is known. */
export function accountEmailText(auth: Pick<AuthStore, 'user' | 'account'>): string {
  return knownEmail(auth) ?? 'account';
}

/** The first character of the e-mail text, upper-cased; "?" for an empty text. */
export function avatarInitial(email: string): string {
  const first = [...email][0];
  return first === undefined ? '?' : first.toUpperCase();
}

const utcClock = new Intl.DateTimeFormat('en-GB', {
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hour12: false,
  timeZone: 'UTC',
});

/** The header clock: HH:MM:SS in UTC, as its label says. */
export function clockText(at: Date): string {
  return utcClock.format(at);
}

/** How long ago a picture arrived: tenths of a second below 10 s ("0.4 s"), whole seconds above ("12 s"). */
export function ageText(ms: number): string {
  const seconds = Math.max(0, ms) / 1000;
  return seconds < 10 ? `${(Math.floor(seconds * 10) / 10).toFixed(1)} s` : `${Math.floor(seconds)} s`;
}
