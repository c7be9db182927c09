import { onBeforeUnmount, watch } from 'vue'

// On X11 a global hotkey being pressed (ours or another program's) is a keyboard grab, which
// takes the focus away from the window until the key is let go: a blur followed at once by
// focus. Listeners that must not take such a blur for the user turning away wait this long
// for the focus to come back.
export const BLUR_SETTLE_MS = 400

// Calls `onBlur` when the window loses focus; with `settleMs`, only when the focus has not come
// back within that time. Answers the function that stops listening.
export function listenBlur(onBlur: () => void, settleMs = 0): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null
  const cancel = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }
  const blurred = () => {
    if (settleMs <= 0) {
      onBlur()
      return
    }
    cancel()
    timer = setTimeout(() => {
      timer = null
      onBlur()
    }, settleMs)
  }
  window.addEventListener('blur', blurred)
  window.addEventListener('focus', cancel)
  return () => {
    cancel()
    window.removeEventListener('blur', blurred)
    window.removeEventListener('focus', cancel)
  }
}

// Calls `onBlur` when the window loses focus while `isOpen()` holds: the dialogs that close
// when the user turns to another window. The listener is there only while the dialog is open.
export function useCloseOnBlur(isOpen: () => boolean, onBlur: () => void, settleMs = 0) {
  let stop: (() => void) | null = null
  const listen = (on: boolean) => {
    if (on === (stop !== null)) return
    if (on) stop = listenBlur(onBlur, settleMs)
    else {
      stop?.()
      stop = null
    }
  }
  watch(isOpen, listen, { immediate: true })
  onBeforeUnmount(() => listen(false))
}
