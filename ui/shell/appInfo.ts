import { invoke } from './bridge';

/** The cockpit's version ("0.1.9"), from the shell's application-information service. */
export function getVersion(): Promise<string> {
  return invoke<string>('app', 'version');
}

/** The application identifier under which the page's storage lives. */
export function getIdentifier(): Promise<string> {
  return invoke<string>('app', 'identifier');
}

/** How the cockpit was installed: "deb" (the package manager updates it) or "archive" (per user). */
export function getInstallerKind(): Promise<string> {
  return invoke<string>('app', 'bundle_type');
}

/** The version of the native shell. */
export function getShellVersion(): Promise<string> {
  return invoke<string>('app', 'shell_version');
}
