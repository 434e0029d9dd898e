// Menus and dialogs that lie over the page. An element carrying `use:overlay` is marked as an open
// overlay while it exists: the focus moves into it when it opens and back to what opened it when it
// closes, Escape closes it, and a modal one keeps Tab and Shift+Tab inside itself. The A and D
// clearance keys look at `overlayOpen` and decide nothing while one is open.

export interface OverlayOptions {
  /** Closes the overlay (Escape). */
  close: () => void;
  /** A modal dialog keeps the focus inside itself. */
  modal?: boolean;
}

const MARK = 'data-overlay';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]',
]
  .map((selector) => `${selector}:not([tabindex="-1"])`)
  .join(', ');

/** The elements inside `root` that Tab reaches, in document order. */
export function tabbables(root: ParentNode): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((element) => !element.closest('[inert]'));
}

/** Whether a menu or a dialog is open on the page. */
export function overlayOpen(doc: Document = document): boolean {
  return doc.querySelector(`[${MARK}]`) !== null;
}

// The element each open overlay gives the focus back to.
const openers = new WeakMap<Element, HTMLElement>();

export function overlay(node: HTMLElement, options: OverlayOptions) {
  let current = options;
  const doc = node.ownerDocument;
  const active = doc.activeElement instanceof HTMLElement ? doc.activeElement : null;
  // Opened from inside another overlay (the account menu's "Settings"): that one's opener is the
  // place to come back to, since the item that opened this one goes with its menu.
  const outer = active?.closest(`[${MARK}]`);
  const opener = (outer ? openers.get(outer) : undefined) ?? active;
  if (opener) openers.set(node, opener);
  node.setAttribute(MARK, current.modal === true ? 'modal' : 'menu');
  tabbables(node)[0]?.focus();

  function onKeydown(event: KeyboardEvent): void {
    if (event.key === 'Escape') {
      event.preventDefault();
      current.close();
      return;
    }
    if (event.key !== 'Tab' || current.modal !== true) return;
    const inside = tabbables(node);
    if (inside.length === 0) return;
    const first = inside[0];
    const last = inside[inside.length - 1];
    const at = doc.activeElement;
    if (event.shiftKey && (at === first || !node.contains(at))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (at === last || !node.contains(at))) {
      event.preventDefault();
      first.focus();
    }
  }
  doc.addEventListener('keydown', onKeydown);

  return {
    update(next: OverlayOptions) {
      current = next;
    },
    destroy() {
      doc.removeEventListener('keydown', onKeydown);
      node.removeAttribute(MARK);
      const at = doc.activeElement;
      // Give the focus back only when it was in the overlay (or fell to the page with it): a click
      // that took it elsewhere, or another overlay that took it over, keeps it.
      if (opener?.isConnected && (at === null || at === doc.body || node.contains(at))) opener.focus();
    },
  };
}
