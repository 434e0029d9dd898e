// Callback addresses handed to the page. Outside the shell there are none.
import { inShell, ShellError } from './bridge';

export async function getCurrent(): Promise<string[] | null> {
  if (inShell) throw new ShellError('deepLink.getCurrent is not available in this build');
  return null;
}

export async function onOpenUrl(handler: (urls: string[]) => void): Promise<() => void> {
  void handler;
  if (inShell) throw new ShellError('deepLink.onOpenUrl is not available in this build');
  return () => {};
}
