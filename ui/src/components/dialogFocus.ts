// Keyboard focus for a dialog of the main window: when it opens, focus moves into it (its
// first control, or the dialog itself); Tab and Shift+Tab go round its own controls only;
// when it closes, focus returns to where it was. The dialog is named for assistive
// technology by its title (".new-modal-title") unless it carries a name of its own.
import { nextTick, onBeforeUnmount, watch, type Ref } from 'vue'

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable="true"]',
].join(', ')

let titleSeq = 0

// The controls of `root` that Tab reaches, in document order.
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !el.hasAttribute('inert') && !el.closest('[aria-hidden="true"]') && el.getAttribute('tabindex') !== '-1',
  )
}

// Where focus goes first: the first control of the body (a dialog's close button comes
// before it in the header), else any control, else the dialog itself.
function initialTarget(dialog: HTMLElement): HTMLElement {
  const body = dialog.querySelector<HTMLElement>('.new-modal-body')
  const inBody = body ? focusableIn(body) : []
  return dialog.querySelector<HTMLElement>('[autofocus]') ?? inBody[0] ?? focusableIn(dialog)[0] ?? dialog
}

function label(dialog: HTMLElement) {
  if (dialog.hasAttribute('aria-label') || dialog.hasAttribute('aria-labelledby')) return
  const title = dialog.querySelector<HTMLElement>('.new-modal-title, .new-topbar-hotkey-warning-title')
  if (!title) return
  if (!title.id) title.id = `new-dialog-title-${++titleSeq}`
  dialog.setAttribute('aria-labelledby', title.id)
}

export function trapTab(dialog: HTMLElement, event: KeyboardEvent) {
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return
  const items = focusableIn(dialog)
  if (items.length === 0) {
    event.preventDefault()
    dialog.focus()
    return
  }
  const first = items[0]
  const last = items[items.length - 1]
  const active = document.activeElement as HTMLElement | null
  const inside = !!active && dialog.contains(active)
  if (event.shiftKey && (!inside || active === first || active === dialog)) {
    event.preventDefault()
    last.focus()
  } else if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault()
    first.focus()
  }
}

export function useDialogFocus(dialog: Ref<HTMLElement | null>, open: () => boolean) {
  let returnTo: HTMLElement | null = null
  let attached: HTMLElement | null = null
  const onKeydown = (event: KeyboardEvent) => {
    if (attached) trapTab(attached, event)
  }

  function attach(el: HTMLElement) {
    attached = el
    if (!el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1')
    label(el)
    // Capture on the document: Tab is kept inside even when focus has wandered out of it.
    document.addEventListener('keydown', onKeydown, true)
    if (!el.contains(document.activeElement)) initialTarget(el).focus({ preventScroll: true })
  }

  function detach(restore: boolean) {
    document.removeEventListener('keydown', onKeydown, true)
    const had = attached
    attached = null
    const target = returnTo
    returnTo = null
    if (!restore || !target || !target.isConnected) return
    // Only when focus is still in the dialog or nowhere: a dialog closed by a click on another
    // control leaves focus there.
    const active = document.activeElement
    if (!active || active === document.body || (had && had.contains(active)) || !active.isConnected) {
      target.focus({ preventScroll: true })
    }
  }

  watch(
    open,
    async (isOpen, wasOpen) => {
      if (isOpen && !wasOpen) {
        const active = document.activeElement
        returnTo = active instanceof HTMLElement && active !== document.body ? active : null
        await nextTick()
        if (open() && dialog.value) attach(dialog.value)
      } else if (!isOpen && wasOpen) {
        detach(true)
      }
    },
    { immediate: true },
  )

  onBeforeUnmount(() => detach(true))
}
