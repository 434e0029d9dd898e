// The signed-in operator's e-mail as the header's account menu and the settings dialog show it.
import type { AuthStore } from './context';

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
