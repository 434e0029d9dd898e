import { invoke } from './bridge';

/** The cockpit's version ("0.1.9"), from the shell's application-information service. */
export function getVersion(): Promise<string> {
  return invoke<string>('app', 'version');
}
