// HTTP for the page. Inside the shell requests go through the shell's HTTP service (its grants
// allow only the sign-in and account API hosts); outside it, the page's own fetch.
//
// The shell's operations: "fetch" {method, url, headers: [name, value][], body} answers a request
// id; "fetch_send" {rid} the response head {status, statusText, url, headers}; "fetch_read_body"
// {rid} {bytes, end}: the next piece of the body as base64 ("" at its end) and whether the body
// ends with it, so a body that has arrived takes one read; "fetch_cancel" {rid} fails what waits
// with "Request cancelled"; "fetch_cancel_body" {rid} drops a body nobody will read.
import { NetworkError, errorMessage } from '../core/errors';
import { inShell, invoke, ShellError } from './bridge';

export interface HttpResponse {
  ok: boolean;
  status: number;
  statusText: string;
  url: string;
  headers: Headers;
  text(): Promise<string>;
  json(): Promise<unknown>;
}

export interface HttpInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
}

interface BodyPiece {
  bytes: string;
  end: boolean;
}

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
}

export const CANCELLED = 'Request cancelled';

/** Statuses whose response never has a body, whatever a server sends. */
export const NULL_BODY_STATUSES: ReadonlySet<number> = new Set([101, 103, 204, 205, 304]);

export async function httpFetch(url: string, init: HttpInit = {}): Promise<HttpResponse> {
  if (!inShell) return fetch(url, init);
  return shellFetch(url, init);
}

function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function joinPieces(pieces: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
  let offset = 0;
  for (const piece of pieces) {
    out.set(piece, offset);
    offset += piece.length;
  }
  return out;
}

async function shellFetch(url: string, init: HttpInit): Promise<HttpResponse> {
  const { signal } = init;
  if (signal?.aborted) throw new ShellError(CANCELLED);
  const rid = await invoke<number>('http', 'fetch', {
    method: init.method ?? 'GET',
    url,
    headers: Object.entries(init.headers ?? {}),
    body: init.body ?? null,
  });

  let cancelled = false;
  const cancel = () => {
    cancelled = true;
    invoke('http', 'fetch_cancel', { rid }).catch(() => {});
  };
  const stopListening = () => signal?.removeEventListener('abort', cancel);
  signal?.addEventListener('abort', cancel, { once: true });
  // Aborted while the request was being made: the call above could not see it yet.
  if (signal?.aborted && !cancelled) cancel();

  let head: ResponseHead;
  try {
    head = await invoke<ResponseHead>('http', 'fetch_send', { rid });
  } catch (error) {
    stopListening();
    throw cancelled ? new ShellError(CANCELLED) : new NetworkError(errorMessage(error));
  }

  const hasBody = !NULL_BODY_STATUSES.has(head.status);
  if (!hasBody) {
    stopListening();
    invoke('http', 'fetch_cancel_body', { rid }).catch(() => {});
  }

  let body: Promise<Uint8Array> | undefined;
  const readBody = async (): Promise<Uint8Array> => {
    if (!hasBody) return new Uint8Array();
    const pieces: Uint8Array[] = [];
    try {
      for (;;) {
        if (cancelled) throw new ShellError(CANCELLED);
        const piece = await invoke<BodyPiece>('http', 'fetch_read_body', { rid });
        if (piece.bytes !== '') pieces.push(decodeBase64(piece.bytes));
        if (piece.end) return joinPieces(pieces);
      }
    } catch (error) {
      throw cancelled ? new ShellError(CANCELLED) : new NetworkError(errorMessage(error));
    } finally {
      stopListening();
    }
  };
  const text = async () => new TextDecoder().decode(await (body ??= readBody()));

  return {
    ok: head.status >= 200 && head.status <= 299,
    status: head.status,
    statusText: head.statusText,
    url: head.url,
    headers: new Headers(head.headers),
    text,
    json: async () => JSON.parse(await text()) as unknown,
  };
}
