// The page's backdrop, under everything: the 44 px grid, strongest at the top centre and fading out
// towards the bottom and the sides, and over it a green glow above the top edge and, over the
// glow, a dark shade below the bottom edge.
//
// It is drawn once into one fixed canvas, and again when the window changes size. As fixed
// full-window CSS gradients (the grid under a gradient mask, at 60 % opacity), the shell's
// software-painted web view drew all of them again for every small repaint anywhere on the page,
// a pulsing dot or a ticking age, which kept the page's thread busy while the deck was live. A
// canvas repaints by copying its pixels.

/** Grid spacing, line colour (with its alpha) and the grid layer's opacity. */
const GRID = { step: 44, line: 'rgba(101, 206, 101, 0.06)', opacity: 0.6 };

interface Ellipse {
  /** Centre and radii, each a function of the window's width and height (CSS pixels). */
  centre(width: number, height: number): [number, number];
  radii(width: number, height: number): [number, number];
  /** Colour stops along the radius, 0 at the centre and 1 at the ellipse. */
  stops: [number, string][];
}

// The grid fades by this mask: opaque within 35 % of the way out, transparent from 80 %.
const GRID_MASK: Ellipse = {
  centre: (w) => [w / 2, 0],
  radii: (w, h) => [1.2 * w, 0.9 * h],
  stops: [
    [0.35, 'rgba(0, 0, 0, 1)'],
    [0.8, 'rgba(0, 0, 0, 0)'],
  ],
};

const GLOW: Ellipse = {
  centre: (w, h) => [w / 2, -0.1 * h],
  radii: () => [1100, 520],
  stops: [
    [0, 'rgba(101, 206, 101, 0.07)'],
    [0.6, 'rgba(101, 206, 101, 0)'],
  ],
};

const SHADE: Ellipse = {
  centre: (w, h) => [w / 2, 1.2 * h],
  radii: (w, h) => [w, h],
  stops: [
    [0, 'rgba(0, 0, 0, 0.5)'],
    [0.6, 'rgba(0, 0, 0, 0)'],
  ],
};

/** Fills the whole canvas with an elliptical gradient (a circle's gradient, stretched). */
function fillEllipse(context: CanvasRenderingContext2D, ellipse: Ellipse, width: number, height: number) {
  const [cx, cy] = ellipse.centre(width, height);
  const [rx, ry] = ellipse.radii(width, height);
  const gradient = context.createRadialGradient(0, 0, 0, 0, 0, 1);
  for (const [offset, colour] of ellipse.stops) gradient.addColorStop(offset, colour);
  context.save();
  context.translate(cx, cy);
  context.scale(rx, ry);
  context.fillStyle = gradient;
  // The window's rectangle in the ellipse's unit space.
  context.fillRect(-cx / rx, -cy / ry, width / rx, height / ry);
  context.restore();
}

/**
 * Draws the backdrop for a window of `width` × `height` CSS pixels into a canvas already sized
 * `scale` times that. The grid's layer is a scratch canvas that lives only while it is drawn.
 */
function drawBackdrop(canvas: HTMLCanvasElement, width: number, height: number, scale: number): boolean {
  const scratch = canvas.ownerDocument.createElement('canvas');
  scratch.width = canvas.width;
  scratch.height = canvas.height;
  const context = canvas.getContext('2d');
  const grid = scratch.getContext('2d');
  if (context === null || grid === null) return false;

  grid.setTransform(scale, 0, 0, scale, 0, 0);
  grid.fillStyle = GRID.line;
  for (let y = 0; y < height; y += GRID.step) grid.fillRect(0, y, width, 1);
  for (let x = 0; x < width; x += GRID.step) grid.fillRect(x, 0, 1, height);
  grid.globalCompositeOperation = 'destination-in';
  fillEllipse(grid, GRID_MASK, width, height);

  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.globalAlpha = GRID.opacity;
  context.drawImage(scratch, 0, 0);
  context.globalAlpha = 1;
  context.setTransform(scale, 0, 0, scale, 0, 0);
  fillEllipse(context, GLOW, width, height);
  fillEllipse(context, SHADE, width, height);
  scratch.width = scratch.height = 0;
  return true;
}

/** Puts the backdrop's canvas first in the page's body and keeps it drawn at the window's size. */
export function mountBackdrop(): void {
  const canvas = document.createElement('canvas');
  canvas.className = 'page-backdrop';
  canvas.setAttribute('aria-hidden', 'true');

  const draw = () => {
    const width = window.innerWidth;
    const height = window.innerHeight;
    const scale = window.devicePixelRatio || 1;
    const pixelsWide = Math.max(1, Math.round(width * scale));
    const pixelsHigh = Math.max(1, Math.round(height * scale));
    if (canvas.width !== pixelsWide) canvas.width = pixelsWide;
    if (canvas.height !== pixelsHigh) canvas.height = pixelsHigh;
    return drawBackdrop(canvas, width, height, scale);
  };
  if (!draw()) return;
  document.body.prepend(canvas);

  // Sizes that change within one frame (a window being dragged) are drawn once, before that frame.
  let pending = false;
  window.addEventListener('resize', () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      draw();
    });
  });
}
