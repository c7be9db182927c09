// The main window's size: measures what the page shows (the toolbar, an open dialog, the menu,
// the skill palette, the find target's preview, toasts) and has the WindowSizer fit the window
// to it.
import type { ComputedRef } from 'vue'
import * as bridge from '../bridge'
import { cancelFrame, nextFrame, requestFrame } from '../components/frames'
import { columnGap, contentWidth as rowWidth, outerWidth } from '../components/topbarLayout'
import { windowMenuOpen } from '../components/windowMenu'
import type { useNewUiStore } from '../stores/newUi'
import { TOAST_TOP, WindowSizer, type Size } from './windowSizing'

export function useWindowSizer(
  ui: ReturnType<typeof useNewUiStore>,
  isExpanded: ComputedRef<boolean>,
  rootElement: () => HTMLElement | null,
) {
  const DIALOG_CLASSES = [
    'new-settings-modal',
    'new-feedback-modal',
    'new-accuracy-modal',
    'new-auto-click-modal',
    'new-recording-modal',
    'new-replay-settings-modal',
    'new-mac-permission-modal',
    'new-topbar-hotkey-modal',
    'new-topbar-hotkey-warning-modal',
    'new-topbar-fn-hint-modal',
  ]

  function openDialog(): HTMLElement | null {
    for (const cls of DIALOG_CLASSES) {
      const el = document.querySelector<HTMLElement>(`.new-modal.${cls}, .${cls}`)
      if (el) return el
    }
    return document.querySelector<HTMLElement>('.new-modal')
  }

  let observedDialog: HTMLElement | null = null
  let dialogObserver: ResizeObserver | null = null

  function observeDialog(el: HTMLElement | null) {
    if (el !== observedDialog) {
      dialogObserver?.disconnect()
      dialogObserver = null
      observedDialog = el
      if (!el || typeof ResizeObserver === 'undefined') return
      dialogObserver = new ResizeObserver(() => sizer.schedule())
      dialogObserver.observe(el)
    }
    if (!el || !dialogObserver) return
    // A dialog held at its height cap does not change size when its content grows: the content
    // is watched too, two levels below the body (the settings dialog's panels sit there).
    const body = el.querySelector<HTMLElement>('.new-modal-body')
    for (const child of body ? Array.from(body.children) : []) {
      dialogObserver.observe(child)
      for (const grandchild of Array.from(child.children)) dialogObserver.observe(grandchild)
    }
  }

  // The share of the window's height a dialog may take, and the room kept below it (its
  // shadow): the style sheet's cap on .new-modal in the expanded window.
  const DIALOG_HEIGHT_SHARE = 0.85
  const DIALOG_BOTTOM_ROOM = 10

  let measureCanvas: CanvasRenderingContext2D | null = null
  function textWidth(el: HTMLElement): number {
    try {
      measureCanvas ??= document.createElement('canvas').getContext('2d')
      if (!measureCanvas) return 0
      const style = getComputedStyle(el)
      measureCanvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`
      return measureCanvas.measureText(el.textContent ?? '').width
    } catch {
      return 0
    }
  }

  // The width the toolbar needs with nothing condensed; null without a toolbar.
  function measureContentWidth(): number | null {
    const bar = document.querySelector<HTMLElement>('.new-topbar')
    if (!bar) return null
    const skill = bar.querySelector<HTMLElement>('.new-skill-button')
    const label = bar.querySelector<HTMLElement>('.new-skill-name')
    let skillWidth = outerWidth(skill)
    // A label in the middle of folding counts once (its full width), as the toolbar measures it.
    if (bar.classList.contains('is-skill-condensed'))
      skillWidth += (label?.scrollWidth ?? 0) - (label?.getBoundingClientRect().width ?? 0) + 18
    skillWidth = Math.max(160, skillWidth)
    const statusContent = bar.querySelector<HTMLElement>('.new-status-content')
    let status = rowWidth(statusContent)
    if (bar.classList.contains('is-hotkey-icon-condensed') && bar.classList.contains('has-icon-chips')) {
      bar.querySelectorAll<HTMLElement>('.new-status-record-or').forEach((or) => (status += textWidth(or)))
      status += 4 * bar.querySelectorAll('.new-status-hotkey-trigger').length
    } else if (bar.classList.contains('is-hotkey-icon-condensed')) {
      // Text chips: the "Press" the condensed record hint leaves out.
      bar.querySelectorAll<HTMLElement>('.new-status-record-selected ~ .new-status-auto-hint .new-status-press-label').forEach(
        (label) => (status += textWidth(label) + columnGap(statusContent)),
      )
    }
    const pieces = [skillWidth, outerWidth(bar.querySelector('.new-topbar-divider')), status, outerWidth(bar.querySelector('.new-primary-btn'))]
    const visible = pieces.filter((w) => w > 0)
    const style = getComputedStyle(bar)
    const frame =
      (parseFloat(style.paddingLeft) || 0) +
      (parseFloat(style.paddingRight) || 0) +
      (parseFloat(style.borderLeftWidth) || 0) +
      (parseFloat(style.borderRightWidth) || 0)
    return visible.reduce((a, b) => a + b, 0) + Math.max(0, visible.length - 1) * columnGap(bar) + frame + 20
  }

  // The height a dialog body needs for all of its content. A body laid out as a row stretches
  // its columns to its own height, and the engine leaves a column's overflow out of the body's
  // scroll height: each column's own scroll height counts too.
  function bodyContentHeight(body: HTMLElement | null): number {
    if (!body) return 0
    const style = getComputedStyle(body)
    const padding = (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0)
    const columns = Array.from(body.children, (child) => (child as HTMLElement).scrollHeight + padding)
    return Math.max(body.scrollHeight, ...columns)
  }

  function measureExpanded(barWidth: number): Size | null {
    const toolbar = document.querySelector<HTMLElement>('.new-topbar')
    const actions = document.querySelector<HTMLElement>('.new-top-actions')
    const toolbarHeight = toolbar?.offsetHeight || 60
    const actionsHeight = actions?.offsetHeight || 30
    const dialog = openDialog()
    if (dialog) {
      observeDialog(dialog)
      const header = dialog.querySelector<HTMLElement>('.new-modal-header')
      const body = dialog.querySelector<HTMLElement>('.new-modal-body')
      // The dialog's own borders count too, and its height is capped at a share of the window's
      // (85%) and at the room below the toolbar: the window grows until the whole dialog fits
      // under both caps (or, held to the screen's height, lets the dialog's body scroll).
      const borders = dialog.offsetHeight - dialog.clientHeight
      const content = Math.max((header?.offsetHeight ?? 0) + bodyContentHeight(body) + borders, dialog.scrollHeight + borders, dialog.offsetHeight)
      // The dialog hangs where the backdrop puts it, which may be lower than the measured bars.
      const height = Math.max(toolbarHeight + actionsHeight + 4, dialog.offsetTop) + content + DIALOG_BOTTOM_ROOM
      const capped = Math.ceil(content / DIALOG_HEIGHT_SHARE)
      return { width: Math.max(barWidth, Math.ceil(dialog.offsetWidth) + 20), height: Math.max(height, capped) }
    }
    const menu = windowMenuOpen.value ? document.querySelector<HTMLElement>('.new-window-menu') : null
    if (menu) return { width: barWidth, height: Math.ceil(menu.getBoundingClientRect().bottom) + 12 }
    const palette = ui.skillMenuOpen ? document.querySelector<HTMLElement>('.new-skill-popover') : null
    if (palette) return { width: barWidth, height: toolbarHeight + actionsHeight + palette.offsetHeight }
    const preview = ui.showFindPreview ? document.querySelector<HTMLElement>('.new-target-preview') : null
    if (preview && toolbar) {
      const below = Math.max(0, preview.getBoundingClientRect().bottom - toolbar.getBoundingClientRect().top)
      return { width: barWidth, height: toolbarHeight + actionsHeight + below + 12 }
    }
    return null
  }

  async function logicalInnerSize(): Promise<Size | null> {
    const [inner, scale] = await Promise.all([bridge.currentWindow.innerSize(), bridge.currentWindow.scaleFactor().catch(() => 1)])
    const factor = typeof scale === 'number' && scale > 0 ? scale : 1
    return inner ? { width: inner.width / factor, height: inner.height / factor } : null
  }

  const sizer = new WindowSizer({
    isExpanded: () => isExpanded.value,
    contentWidth: measureContentWidth,
    expandedSize: measureExpanded,
    unobserve: () => observeDialog(null),
    setBarWidth: (width) => rootElement()?.style.setProperty('--new-bar-width', `${width}px`),
    nextFrame,
    innerSize: logicalInnerSize,
    setSize: async (size) => {
      await bridge.currentWindow.setSize(size.width, size.height)
    },
    // The work area of the window's screen, in the page's pixels.
    maxHeight: () => {
      const room = window.screen?.availHeight
      return typeof room === 'number' && room > 0 ? room : null
    },
    toastHeight: () => toastRoom.height(),
    keepsWidth: () => ui.isRunning,
  }, requestFrame, cancelFrame)

  // ----- toasts ---------------------------------------------------------------------------------

  // The component library puts its toast container on the body; the window makes room for it
  // below the toolbar while it holds toasts, and follows their entering and leaving.
  const toastRoom = (() => {
    let container: HTMLElement | null = null
    let children: MutationObserver | null = null
    let sizes: ResizeObserver | null = null
    let bodyWatch: MutationObserver | null = null
    const changed = () => {
      sizes?.disconnect()
      for (const child of Array.from(container?.children ?? [])) sizes?.observe(child)
      sizer.schedule()
    }
    const find = () => {
      const el = document.querySelector<HTMLElement>('.new-toast-container')
      if (el === container) return
      children?.disconnect()
      container = el
      if (el) {
        children ??= new MutationObserver(changed)
        children.observe(el, { childList: true, subtree: true })
        if (typeof ResizeObserver !== 'undefined') sizes ??= new ResizeObserver(() => sizer.schedule())
      }
      changed()
    }
    return {
      start() {
        if (typeof MutationObserver === 'undefined') return
        bodyWatch = new MutationObserver(find)
        bodyWatch.observe(document.body, { childList: true })
        find()
      },
      stop() {
        bodyWatch?.disconnect()
        children?.disconnect()
        sizes?.disconnect()
      },
      height(): number {
        if (!container || !container.isConnected) return 0
        let bottom = 0
        for (const child of Array.from(container.children)) bottom = Math.max(bottom, child.getBoundingClientRect().bottom)
        return bottom > TOAST_TOP ? Math.ceil(bottom - TOAST_TOP) : 0
      },
    }
  })()

  return { sizer, toastRoom, observeDialog }
}
