// The skill menu and the dialogs: at most one is open at a time.

import { trackUsage } from '../../composables/analytics'
import type { UiState } from './state'

export function createDialogs(s: UiState) {
  const {
    skillMenuOpen,
    showSettings,
    showFeedback,
    showAutoClickSettings,
    showSelectRecording,
    showReplaySettings,
    showTargetAccuracy,
  } = s

  function closeAllDialogs() {
    showSettings.value = false
    showFeedback.value = false
    showAutoClickSettings.value = false
    showSelectRecording.value = false
    showReplaySettings.value = false
    showTargetAccuracy.value = false
  }

  function toggleSkillMenu() {
    if (skillMenuOpen.value) {
      skillMenuOpen.value = false
      return
    }
    closeAllDialogs()
    skillMenuOpen.value = true
    trackUsage('overlay_open', { overlay: 'skill_palette' })
  }

  function openExclusive(flag: typeof showSettings, overlay: string) {
    closeAllDialogs()
    flag.value = true
    trackUsage('overlay_open', { overlay })
    skillMenuOpen.value = false
  }

  function toggleDialog(flag: typeof showSettings, overlay: string | null) {
    if (flag.value) {
      flag.value = false
      skillMenuOpen.value = false
      return
    }
    closeAllDialogs()
    flag.value = true
    skillMenuOpen.value = false
    if (overlay) trackUsage('overlay_open', { overlay })
  }

  return { closeAllDialogs, toggleSkillMenu, openExclusive, toggleDialog }
}
