// The application menu, the window menu with its shortcuts, and Escape, which closes the
// topmost open thing: a permission prompt, a hotkey notice, the find preview, a dialog or the
// skill palette.
import type { ComputedRef } from 'vue'
import * as bridge from '../bridge'
import type { useHotkeyWiring } from '../components/hotkeyWiring'
import {
  closeWindowMenu,
  contextMenuOpensWindowMenu,
  openWindowMenu,
  shortcutAction,
  type WindowMenuAction,
} from '../components/windowMenu'
import type { usePermissionPrompts } from '../composables/permissionPrompts'
import type { useNewUiStore } from '../stores/newUi'

export function useMenusAndKeys(
  ui: ReturnType<typeof useNewUiStore>,
  hk: ReturnType<typeof useHotkeyWiring>,
  prompts: ReturnType<typeof usePermissionPrompts>,
  isMac: ComputedRef<boolean>,
) {
  function closeTransient() {
    hk.closeForMenuAction()
    ui.setFindPreviewOpen(false)
  }

  function onAppMenuAction(payload: { action?: string } | null) {
    prompts.closeAll()
    closeTransient()
    closeWindowMenu()
    if (payload?.action === 'open-settings') ui.openSettings()
    else if (payload?.action === 'open-feedback') ui.openFeedback()
  }

  // The window menu and its shortcuts: the same actions as the application menu, and Quit.
  function onWindowMenuAction(action: WindowMenuAction) {
    if (action === 'quit') {
      bridge.exitApp().catch((error) => console.warn('exit app failed', error))
      return
    }
    onAppMenuAction({ action })
  }

  function onContextMenu(event: MouseEvent) {
    if (isMac.value || !contextMenuOpensWindowMenu(event.target)) return
    event.preventDefault()
    openWindowMenu()
  }

  function onKeydown(event: KeyboardEvent) {
    // Not while a hotkey editor listens for a new shortcut: the keys are its to take.
    const shortcut = hk.hotkeyCaptureActive.value ? null : shortcutAction(event)
    if (shortcut) {
      event.preventDefault()
      event.stopPropagation()
      onWindowMenuAction(shortcut)
      return
    }
    if (event.key !== 'Escape' || event.ctrlKey || event.altKey || event.shiftKey || event.metaKey) return
    if (event.defaultPrevented) return
    if (prompts.escape()) {
      event.preventDefault()
      event.stopPropagation()
      return
    }
    const steps: Array<[boolean, () => void]> = [
      ...hk.escapeSteps(),
      [ui.showFindPreview, () => ui.setFindPreviewOpen(false)],
      [ui.showSettings, () => ui.closeSettings()],
      [ui.showFeedback, () => ui.closeFeedback()],
      [ui.showTargetAccuracy, () => ui.closeTargetAccuracy()],
      [ui.showAutoClickSettings, () => ui.closeAutoClickSettings()],
      [ui.showSelectRecording, () => ui.closeSelectRecording()],
      [ui.showReplaySettings, () => ui.closeReplaySettings()],
      [ui.skillMenuOpen, () => ui.closeSkillMenu()],
    ]
    const step = steps.find(([open]) => open)
    if (!step) return
    step[1]()
    event.preventDefault()
    event.stopPropagation()
  }

  return { onAppMenuAction, onWindowMenuAction, onContextMenu, onKeydown }
}
