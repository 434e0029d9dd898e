// Endless decorative animations — the pulsing dots, the sign-in spinner, a waiting window's scan
// line — drawn at a frame rate of their own where the engine lets a page choose one (WebKit's
// `Animation.frameRate`, which the cockpit switches on). The cockpit's web view paints in software,
// and each frame it draws is presented as the whole window by the shell's main thread: with the
// sign-in spinner alone turning at the display's rate that thread was 60–74 % busy under Xvfb, and
// each answer of the shell to the page waited 17–24 ms behind the frames; at 15 frames a second,
// 24–36 % and 1–2 ms. A fade or a pulse at 20 frames a second looks the same as at 60.
//
// The element that runs an animation names its rate in CSS with the custom property
// `--frame-rate` (frames per second; inherited like any custom property, so a dot's ring drawn by
// its ::after follows the dot). Animations without it keep the display's rate. Engines without
// `frameRate` (Chromium, the test DOM) are left alone.

/** The rate an element asks for in its computed style, or null for none (or a malformed one). */
export function askedFrameRate(style: Pick<CSSStyleDeclaration, 'getPropertyValue'>): number | null {
  const text = style.getPropertyValue('--frame-rate').trim();
  if (text === '') return null;
  const rate = Number(text);
  return Number.isFinite(rate) && rate > 0 ? rate : null;
}

interface PacedAnimation {
  animationName?: string;
  effect: unknown;
  frameRate?: unknown;
}

interface PacingDocument {
  addEventListener(type: 'animationstart', listener: (event: AnimationEvent) => void, capture: boolean): void;
  removeEventListener(type: 'animationstart', listener: (event: AnimationEvent) => void, capture: boolean): void;
  getAnimations?(): PacedAnimation[];
  defaultView: Pick<Window, 'getComputedStyle'> | null;
}

/** Whether this engine lets a page give an animation its own frame rate. */
export function enginePacesAnimations(): boolean {
  return typeof Animation !== 'undefined' && 'frameRate' in Animation.prototype;
}

/**
 * Gives every CSS animation that starts in `doc` the frame rate its element asks for. Returns the
 * function that stops doing so; in an engine without frame rates nothing is listened to.
 */
export function paceAnimations(doc: PacingDocument = document, supported = enginePacesAnimations()): () => void {
  if (!supported || typeof doc.getAnimations !== 'function' || doc.defaultView === null) return () => {};
  const view = doc.defaultView;
  const running = doc.getAnimations.bind(doc);
  const onStart = (event: AnimationEvent) => {
    const target = event.target;
    if (!(target instanceof Element)) return;
    const pseudo = event.pseudoElement === '' ? null : event.pseudoElement;
    const rate = askedFrameRate(view.getComputedStyle(target, pseudo));
    if (rate === null) return;
    for (const animation of running()) {
      const effect = animation.effect as { target?: unknown; pseudoElement?: string | null } | null;
      if (
        animation.animationName === event.animationName &&
        effect?.target === target &&
        (effect.pseudoElement ?? null) === pseudo
      ) {
        animation.frameRate = rate;
      }
    }
  };
  doc.addEventListener('animationstart', onStart, true);
  return () => doc.removeEventListener('animationstart', onStart, true);
}
