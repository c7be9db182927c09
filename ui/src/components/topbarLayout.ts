// When the toolbar hides the skill label and when it shows hotkeys as icons.
//
// The bar first drops the skill label, then turns hotkey chips into icons; the 24 px margin
// keeps it from flipping between the two states on every measure.

export interface CondenseState {
  skillCondensed: boolean
  hotkeyIconsCondensed: boolean
}

export interface BarMeasure {
  available: number // the bar's inner width
  need: number // width with the skill label shown
  needNow: number // width as the bar is drawn now
}

export const CONDENSE_MARGIN = 24

export function nextCondenseState(state: CondenseState, m: BarMeasure): CondenseState {
  if (state.hotkeyIconsCondensed) return { skillCondensed: m.need > m.available, hotkeyIconsCondensed: true }
  if (state.skillCondensed) {
    const room = Math.max(0, m.available - CONDENSE_MARGIN)
    if (m.needNow > room) return { skillCondensed: true, hotkeyIconsCondensed: true }
    return { skillCondensed: m.need > room, hotkeyIconsCondensed: false }
  }
  return { skillCondensed: m.need > m.available, hotkeyIconsCondensed: false }
}

// Width of an element with its horizontal margins, without its scale transform.
export function outerWidth(el: Element | null | undefined): number {
  if (!(el instanceof HTMLElement)) return 0
  const style = getComputedStyle(el)
  return el.offsetWidth + (parseFloat(style.marginLeft) || 0) + (parseFloat(style.marginRight) || 0)
}

export function columnGap(el: Element | null | undefined): number {
  if (!(el instanceof HTMLElement)) return 0
  const style = getComputedStyle(el)
  return parseFloat(style.columnGap) || parseFloat(style.gap) || 0
}

// Width of a row's visible children and the gaps between them.
export function contentWidth(el: Element | null | undefined): number {
  if (!(el instanceof HTMLElement)) return 0
  const children = Array.from(el.children).filter((child) => child instanceof HTMLElement && child.offsetParent !== null)
  const widths = children.map((child) => outerWidth(child))
  const total = widths.reduce((a, b) => a + b, 0)
  return total + Math.max(0, children.length - 1) * columnGap(el)
}
