// Tells the operator of each clearance request that arrives while the cockpit's window is in the
// background: one desktop notification per request, taken away once the request is settled
// (decided here, resolved by the daemon or dropped with the session). Nothing while the window has
// the focus, and nothing outside the shell.
import type { ApprovalRequest } from '../bridge/protocol';
import { notificationsAvailable, notify, withdraw } from '../shell/notify';

export const CLEARANCE_TITLE = 'Clearance requested';

/** The notification's id for a request. */
export function noticeId(requestId: string): string {
  return `clearance:${requestId}`;
}

export interface PendingSource {
  readonly pending: readonly ApprovalRequest[];
}

/** The window whose focus counts (the page's own `window`). */
export interface FocusSource {
  readonly document: { hasFocus(): boolean };
  addEventListener(type: 'focus' | 'blur', listener: () => void): void;
  removeEventListener(type: 'focus' | 'blur', listener: () => void): void;
}

function report(error: unknown): void {
  console.warn('clearance notification failed:', error);
}

/**
 * Watches `client.pending` and the window's focus until the returned function is called. A request
 * already pending at the start counts as arriving then.
 */
export function watchClearanceNotices(client: PendingSource, win: FocusSource = window): () => void {
  if (!notificationsAvailable()) return () => {};
  let focused = win.document.hasFocus();
  const onFocus = () => (focused = true);
  const onBlur = () => (focused = false);
  win.addEventListener('focus', onFocus);
  win.addEventListener('blur', onBlur);

  // Every pending id seen so far, and whether it was notified.
  const seen = new Map<string, boolean>();
  const stopEffect = $effect.root(() => {
    $effect(() => {
      const pending = client.pending;
      const ids = new Set(pending.map((request) => request.id));
      for (const [id, notified] of [...seen]) {
        if (ids.has(id)) continue;
        seen.delete(id);
        if (notified) withdraw(noticeId(id)).catch(report);
      }
      for (const request of pending) {
        if (seen.has(request.id)) continue;
        // Read at the moment the request arrives; focus events are not tracked by the effect.
        const tell = !focused && !win.document.hasFocus();
        seen.set(request.id, tell);
        if (tell)
          notify(noticeId(request.id), CLEARANCE_TITLE, `${request.summary}\n${request.action.device}`).catch(report);
      }
    });
  });

  return () => {
    stopEffect();
    win.removeEventListener('focus', onFocus);
    win.removeEventListener('blur', onBlur);
  };
}
