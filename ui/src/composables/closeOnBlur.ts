import { onBeforeUnmount, watch } from 'vue'

// Calls `onBlur` when the window loses focus while `isOpen()` holds: the dialogs that close
// when the user turns to another window. The listener is there only while the dialog is open.
export function useCloseOnBlur(isOpen: () => boolean, onBlur: () => void) {
  let listening = false
  const listen = (on: boolean) => {
    if (on === listening) return
    listening = on
    if (on) window.addEventListener('blur', onBlur)
    else window.removeEventListener('blur', onBlur)
  }
  watch(isOpen, listen, { immediate: true })
  onBeforeUnmount(() => listen(false))
}
