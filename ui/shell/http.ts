// HTTP for the page. Outside the shell the page's own fetch; the shell's HTTP service takes over
// inside it (its module replaces this one).
import { inShell, ShellError } from './bridge';

export interface HttpResponse {
  ok: boolean;
  status: number;
  statusText: string;
  url: string;
  headers: Headers;
  text(): Promise<string>;
  json(): Promise<unknown>;
}

export async function httpFetch(
  url: string,
  init: { method?: string; headers?: Record<string, string>; body?: string; signal?: AbortSignal } = {},
): Promise<HttpResponse> {
  if (inShell) throw new ShellError('http.fetch is not available in this build');
  return fetch(url, init);
}
