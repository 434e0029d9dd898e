// The page's backdrop, under everything: the 44 px grid, strongest at the top centre and fading out
// towards the bottom and the sides, and over it a green glow above the top edge and, over the
// glow, a dark shade below the bottom edge.
//
// It is drawn once into one fixed canvas, and again when the window changes size. As fixed
// full-window CSS gradients (the grid under a gradient mask, at 60 % opacity), the shell's
// software-painted web view drew all of them again for every small repaint anywhere on the page,
// a pulsing dot or a ticking age, which kept the page's thread busy while the deck was live. A
// canvas repaints by copying its pixels.

/** Grid spacing, line colour and its alpha, and the grid layer's opacity. */
const GRID = { step: 44, rgb: '101, 206, 101', alpha: 0.06, opacity: 0.6 };

interface Ellipse {
  /** Centre and radii, each a function of the window's width and height (CSS pixels). */
  centre(width: number, height: number): [number, number];
  radii(width: number, height: number): [number, number];
}

/** Colour stops along an ellipse's radius, 0 at the centre and 1 at the ellipse. */
type Stops = [number, string][];

// The grid fades by this mask: whole within 35 % of the way out, gone from 80 %.
const GRID_MASK: Ellipse & { stops: [number, number][] } = {
  centre: (w) => [w / 2, 0],
  radii: (w, h) => [1.2 * w, 0.9 * h],
  stops: [
    [0.35, 1],
    [0.8, 0],
  ],
};

const GLOW: Ellipse & { stops: Stops } = {
  centre: (w, h) => [w / 2, -0.1 * h],
  radii: () => [1100, 520],
  stops: [
    [0, 'rgba(101, 206, 101, 0.07)'],
    [0.6, 'rgba(101, 206, 101, 0)'],
  ],
};

const SHADE: Ellipse & { stops: Stops } = {
  centre: (w, h) => [w / 2, 1.2 * h],
  radii: (w, h) => [w, h],
  stops: [
    [0, 'rgba(0, 0, 0, 0.5)'],
    [0.6, 'rgba(0, 0, 0, 0)'],
  ],
};

/** A radial gradient over the unit circle, for fills made in an ellipse's unit space. */
function ellipseGradient(context: CanvasRenderingContext2D, stops: Stops): CanvasGradient {
  const gradient = context.createRadialGradient(0, 0, 0, 0, 0, 1);
  for (const [offset, colour] of stops) gradient.addColorStop(offset, colour);
  return gradient;
}

/**
 * Fills rectangles given in CSS pixels with an elliptical gradient (a circle's gradient, stretched):
 * each rectangle is drawn in the ellipse's unit space, where it lands on the same pixels. Every
 * gradient here ends transparent, so only the part of a rectangle within its last stop is drawn.
 */
function fillInEllipse(
  context: CanvasRenderingContext2D,
  ellipse: Ellipse,
  stops: Stops,
  width: number,
  height: number,
  rectangles: [number, number, number, number][],
) {
  const [cx, cy] = ellipse.centre(width, height);
  const [rx, ry] = ellipse.radii(width, height);
  const reach = stops[stops.length - 1][0];
  const [left, top, right, bottom] = [cx - reach * rx, cy - reach * ry, cx + reach * rx, cy + reach * ry];
  context.save();
  context.translate(cx, cy);
  context.scale(rx, ry);
  context.fillStyle = ellipseGradient(context, stops);
  for (const [x, y, w, h] of rectangles) {
    const [x0, y0] = [Math.max(x, Math.floor(left)), Math.max(y, Math.floor(top))];
    const [x1, y1] = [Math.min(x + w, Math.ceil(right)), Math.min(y + h, Math.ceil(bottom))];
    if (x1 > x0 && y1 > y0) context.fillRect((x0 - cx) / rx, (y0 - cy) / ry, (x1 - x0) / rx, (y1 - y0) / ry);
  }
  context.restore();
}

/**
 * Draws the backdrop for a window of `width` × `height` CSS pixels into a canvas already sized
 * `scale` times that. The grid's lines are drawn straight in their masked and faded colour (the
 * mask's gradient, in the line colour at the layer's opacity), so no full-window layer is made and
 * composited for them: at 1240 × 820 that took most of the drawing's time.
 */
function drawBackdrop(canvas: HTMLCanvasElement, width: number, height: number, scale: number): boolean {
  const context = canvas.getContext('2d');
  if (context === null) return false;
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.setTransform(scale, 0, 0, scale, 0, 0);

  const lines: [number, number, number, number][] = [];
  for (let y = 0; y < height; y += GRID.step) lines.push([0, y, width, 1]);
  for (let x = 0; x < width; x += GRID.step) lines.push([x, 0, 1, height]);
  const lineStops: Stops = GRID_MASK.stops.map(([offset, cover]) => [
    offset,
    `rgba(${GRID.rgb}, ${GRID.alpha * GRID.opacity * cover})`,
  ]);
  fillInEllipse(context, GRID_MASK, lineStops, width, height, lines);

  const whole: [number, number, number, number][] = [[0, 0, width, height]];
  fillInEllipse(context, GLOW, GLOW.stops, width, height, whole);
  fillInEllipse(context, SHADE, SHADE.stops, width, height, whole);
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
