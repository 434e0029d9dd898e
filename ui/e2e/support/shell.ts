import type { Page } from '@playwright/test';

// A stand-in for the cockpit shell's bridge object in the browser, so the page takes its shell
// paths (the update flow above all) outside the cockpit. HTTP goes through the page's own fetch,
// stored records are "protected" as readable base64, and the updater offers a version whose
// download the test drives through `window.__updaterStub`:
//
//   offer: the version `check` answers (null: nothing newer); failCheck: a text `check` fails with
//   progress(received, total): a "Started" event once, then one "Progress" of what arrived since
//   finish(): "Finished" and the install resolves; fail(text): the install fails with that text
//
// Every other shell call fails, as a call the shell refuses would.

export interface UpdaterStub {
  offer: string | null;
  failCheck: string | null;
  progress(received: number, total: number): void;
  finish(): void;
  fail(text: string): void;
}

declare global {
  interface Window {
    __updaterStub?: UpdaterStub;
  }
}

export async function stubShell(page: Page, offer: string | null): Promise<void> {
  await page.addInitScript((offered) => {
    const listeners = new Map<string, (payload: unknown) => void>();
    const bodies = new Map<number, { head: unknown; body: string | null }>();
    let nextId = 1;
    let install: { resolve: () => void; reject: (error: Error) => void } | null = null;
    let sent = 0;
    const emit = (payload: unknown) => listeners.get('updater://download')?.(payload);

    window.__updaterStub = {
      offer: offered,
      failCheck: null,
      progress(received, total) {
        if (sent === 0) emit({ event: 'Started', data: { contentLength: total } });
        emit({ event: 'Progress', data: { chunkLength: received - sent } });
        sent = received;
      },
      finish() {
        emit({ event: 'Finished' });
        install?.resolve();
      },
      fail(text) {
        install?.reject(new Error(text));
      },
    };

    const toBase64 = (bytes: Uint8Array) => btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''));

    async function invoke(service: string, op: string, args: Record<string, unknown> = {}): Promise<unknown> {
      const stub = window.__updaterStub!;
      switch (`${service}.${op}`) {
        case 'http.fetch': {
          const reply = await fetch(String(args.url), {
            method: String(args.method),
            headers: args.headers as [string, string][],
            body: (args.body as string | null) ?? undefined,
          });
          const id = nextId++;
          bodies.set(id, {
            head: { status: reply.status, statusText: reply.statusText, url: reply.url, headers: [...reply.headers] },
            body: toBase64(new Uint8Array(await reply.arrayBuffer())),
          });
          return id;
        }
        case 'http.fetch_send':
          return bodies.get(Number(args.rid))!.head;
        case 'http.fetch_read_body': {
          // The whole body has arrived: one read carries it, marked as the end.
          const entry = bodies.get(Number(args.rid))!;
          const piece = entry.body ?? '';
          entry.body = null;
          return { bytes: piece, end: true };
        }
        case 'http.fetch_cancel':
        case 'http.fetch_cancel_body':
          return null;
        case 'protect.protect':
          return `v1:${btoa(String(args.text))}`;
        case 'protect.unprotect':
          return atob(String(args.value).slice(3));
        case 'deep-link.get_current':
          return null;
        case 'app.version':
          return '0.1.9';
        case 'updater.check':
          if (stub.failCheck !== null) throw new Error(stub.failCheck);
          return stub.offer === null ? null : { version: stub.offer, currentVersion: '0.1.9' };
        case 'updater.download_and_install':
          return new Promise<void>((resolve, reject) => (install = { resolve, reject }));
        case 'process.restart':
          // The relaunch never comes back: the strip stays on "ready".
          return new Promise<never>(() => {});
        default:
          throw new Error(`${service}.${op} is not offered here`);
      }
    }

    window.__VELLUMCORD_SHELL__ = {
      invoke,
      async listen(event, handler) {
        listeners.set(event, handler);
        return async () => void listeners.delete(event);
      },
    };
  }, offer);
}
