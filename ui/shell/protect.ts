// Per-user data protection of stored records ("v1:" values), through the shell's "protect"
// service. Outside the shell there is none.
import { invoke } from './bridge';

export function isProtected(value: string): boolean {
  return value.startsWith('v1:');
}

export function protect(text: string): Promise<string> {
  return invoke<string>('protect', 'protect', { text });
}

export function unprotect(value: string): Promise<string> {
  return invoke<string>('protect', 'unprotect', { value });
}
