// Lets the frameless window be moved by pressing on a drag region (data-drag-region) that is
// not a button, a tag or a hotkey trigger (data-no-drag).
import { currentWindow } from '../bridge'

export function onDragRegionPress(event: MouseEvent) {
  if (event.button !== 0 || event.defaultPrevented) return
  const target = event.target instanceof Element ? event.target : null
  if (!target || !target.closest('[data-drag-region]')) return
  if (target.closest('[data-no-drag], button, input, textarea, select, a, [role="button"]')) return
  currentWindow.startDragging().catch(() => {})
}
