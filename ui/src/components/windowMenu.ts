// The window's own menu: Settings…, Feedback… and Quit, reached from the toolbar's menu
// button, a right click on the window or the keyboard (Ctrl+, and Ctrl+Q). A desktop
// without a tray host (GNOME by default) shows no tray menu, and X11 shows no application
// menu bar, so the window itself offers what those menus offer.
import { ref } from 'vue'

export type WindowMenuAction = 'open-settings' | 'open-feedback' | 'quit'

export const windowMenuOpen = ref(false)

export function openWindowMenu() {
  windowMenuOpen.value = true
}

export function closeWindowMenu() {
  windowMenuOpen.value = false
}

export function toggleWindowMenu() {
  windowMenuOpen.value = !windowMenuOpen.value
}

// The menu action a key press asks for: Ctrl+, opens Settings, Ctrl+Q quits (no other
// modifier, and not a key that something else already took).
export function shortcutAction(event: KeyboardEvent): WindowMenuAction | null {
  if (event.defaultPrevented || !event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return null
  if (event.key === ',' || event.code === 'Comma') return 'open-settings'
  if (event.key === 'q' || event.key === 'Q' || event.code === 'KeyQ') return 'quit'
  return null
}

// Whether a right click at `target` opens the window menu: not in a text field, where the
// engine's own menu (copy, paste) serves.
export function contextMenuOpensWindowMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return true
  return !target.closest('input, textarea, [contenteditable="true"]')
}
