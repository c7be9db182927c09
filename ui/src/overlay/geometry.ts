// The overlay's arithmetic: where a click lands on the page, what a drag selects and which
// physical screen rectangle that is. Page pixels are the overlay page's CSS pixels; physical
// pixels are the screen's own.

export interface Point {
  x: number
  y: number
}

export interface Rect {
  x: number
  y: number
  w: number
  h: number
}

export interface WindowMetrics {
  // The window's inner position in physical pixels.
  origin: Point
  // Physical pixels per page pixel.
  scale: number
}

export interface PageSize {
  width: number
  height: number
}

// A selection narrower or lower than this many page pixels is taken for a slip of the hand.
export const MIN_SELECTION = 4

// The page point of a click at the back end's screen point (x, y), or null when the click was
// not on this window's display. On macOS the back end speaks logical points, elsewhere
// physical pixels. A point off the page is never moved onto it: a ripple there would mark a
// place that was not clicked.
export function clickToPage(
  x: number,
  y: number,
  metrics: WindowMetrics,
  page: PageSize,
  platform: string | null,
  devicePixelRatio = 1,
): Point | null {
  const s = metrics.scale || devicePixelRatio || 1
  const { x: ox, y: oy } = metrics.origin
  const point = platform === 'macos' ? { x: x - ox / s, y: y - oy / s } : { x: (x - ox) / s, y: (y - oy) / s }
  if (!Number.isFinite(point.x) || !Number.isFinite(point.y)) return null
  const onPage = point.x >= 0 && point.x < page.width && point.y >= 0 && point.y < page.height
  return onPage ? point : null
}

// The rectangle between two drag points, in unrounded page pixels.
export function selectionOf(start: Point | null, current: Point | null): Rect | null {
  if (!start || !current) return null
  return {
    x: Math.min(start.x, current.x),
    y: Math.min(start.y, current.y),
    w: Math.abs(current.x - start.x),
    h: Math.abs(current.y - start.y),
  }
}

// Math.round rounds halves up, as the displayed selection does.
export function displayed(rect: Rect): Rect {
  return { x: Math.round(rect.x), y: Math.round(rect.y), w: Math.round(rect.w), h: Math.round(rect.h) }
}

// The physical screen rectangle of a selection, or null when it is too small to send.
export function toPhysical(selection: Rect | null, metrics: WindowMetrics): Rect | null {
  if (!selection || selection.w < MIN_SELECTION || selection.h < MIN_SELECTION) return null
  const s = metrics.scale || 1
  return {
    x: Math.round(selection.x * s + metrics.origin.x),
    y: Math.round(selection.y * s + metrics.origin.y),
    w: Math.round(selection.w * s),
    h: Math.round(selection.h * s),
  }
}

// Where the tip beside the pointer is anchored: right of and above the pointer, kept inside
// the page with a margin.
export function tipAnchor(pointer: Point, page: PageSize): Point {
  return {
    x: Math.min(page.width - 12, pointer.x + 14),
    y: Math.max(12, Math.min(page.height - 12, pointer.y - 12)),
  }
}
