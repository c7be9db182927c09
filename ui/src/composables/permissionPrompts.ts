// When the main window's permission prompts open and close: the needs the interface store
// raises, the action errors that name a refused grant, a test of the grants whenever the
// window regains focus, and what each prompt's buttons do.
import { ref, watch, type Ref } from 'vue'
import * as bridge from '../bridge'

export const ACCESSIBILITY_CLOSE_DELAY_MS = 900

// The part of the interface store the prompts read and end.
export interface PermissionNeeds {
  activeSkill: string
  needsScreenRecordingPermission: boolean
  screenRecordingHintVersion: number
  needsAccessibilityPermission: boolean
  accessibilityHintVersion: number
  lastActionError: string | null
  actionErrorVersion: number
  clearScreenRecordingHint(): void
  clearAccessibilityHint(): void
}

export interface PermissionPromptOptions {
  // Shows the error toast with this message key.
  toast(key: string): void
  // Closes the hotkey editor, its warning and the function-key hint.
  closeHotkeyNotices?(): void
}

export function usePermissionPrompts(ui: PermissionNeeds, options: PermissionPromptOptions) {
  const screenRecordingPromptOpen = ref(false)
  const accessibilityPromptOpen = ref(false)
  const accessibilityPromptStatus: Ref<'enabled' | 'disabled'> = ref('disabled')
  const inputMonitoringPromptOpen = ref(false)
  const inputMonitoringNeeded = ref(false)
  let closeTimer: ReturnType<typeof setTimeout> | null = null

  function cancelCloseTimer() {
    if (closeTimer !== null) clearTimeout(closeTimer)
    closeTimer = null
  }

  function openAccessibilityPrompt() {
    cancelCloseTimer()
    accessibilityPromptStatus.value = 'disabled'
    options.closeHotkeyNotices?.()
    accessibilityPromptOpen.value = true
  }

  function accessibilityGranted() {
    if (!accessibilityPromptOpen.value) {
      ui.clearAccessibilityHint()
      return
    }
    accessibilityPromptStatus.value = 'enabled'
    cancelCloseTimer()
    closeTimer = setTimeout(() => {
      closeTimer = null
      ui.clearAccessibilityHint()
      accessibilityPromptOpen.value = false
      accessibilityPromptStatus.value = 'disabled'
    }, ACCESSIBILITY_CLOSE_DELAY_MS)
  }

  // Without force only the record skill asks; a hotkey save or registration that Input
  // Monitoring refused asks with force.
  function askInputMonitoring(force = false) {
    if (!force && ui.activeSkill !== 'record') return
    inputMonitoringNeeded.value = true
    if (!screenRecordingPromptOpen.value && !accessibilityPromptOpen.value) inputMonitoringPromptOpen.value = true
  }

  async function answered(check: () => Promise<boolean>): Promise<boolean> {
    return (await check()) === true
  }

  watch(
    () => ui.screenRecordingHintVersion,
    async () => {
      if (ui.activeSkill !== 'find-click' || !ui.needsScreenRecordingPermission) return
      let granted = false
      try {
        granted = await answered(bridge.checkScreenRecordingPermission)
      } catch {
        granted = false
      }
      if (granted) {
        ui.clearScreenRecordingHint()
        return
      }
      options.closeHotkeyNotices?.()
      screenRecordingPromptOpen.value = true
    },
    { flush: 'post' },
  )

  watch(
    () => ui.accessibilityHintVersion,
    async () => {
      if (!ui.needsAccessibilityPermission) return
      let granted = false
      try {
        granted = await answered(bridge.checkAccessibilityPermission)
      } catch {
        granted = false
      }
      if (granted) accessibilityGranted()
      else openAccessibilityPrompt()
    },
    { flush: 'post' },
  )

  watch(
    () => [ui.lastActionError, ui.actionErrorVersion] as const,
    async ([error]) => {
      if (!error) return
      if (error === 'input_monitoring_permission_denied') {
        askInputMonitoring(false)
        return
      }
      if (!error.includes('permission_denied')) return
      try {
        if (ui.activeSkill !== 'record') {
          if (!(await answered(bridge.checkAccessibilityPermission))) openAccessibilityPrompt()
          return
        }
        const [input, access] = await Promise.all([
          answered(bridge.checkInputMonitoringPermission),
          answered(bridge.checkAccessibilityPermission),
        ])
        if (!access) openAccessibilityPrompt()
        else if (!input) askInputMonitoring(false)
      } catch {
        // a check that failed shows nothing
      }
    },
    { flush: 'post' },
  )

  // At mount and whenever the window regains focus: test the pending needs again.
  async function recheck() {
    if (ui.needsAccessibilityPermission) {
      try {
        if (await answered(bridge.checkAccessibilityPermission)) accessibilityGranted()
        else if (accessibilityPromptOpen.value) accessibilityPromptStatus.value = 'disabled'
      } catch {
        // ignored
      }
    }
    if (ui.needsScreenRecordingPermission) {
      try {
        if (await answered(bridge.checkScreenRecordingPermission)) {
          ui.clearScreenRecordingHint()
          screenRecordingPromptOpen.value = false
        }
      } catch {
        // ignored
      }
    }
    if (inputMonitoringNeeded.value) {
      try {
        if (await answered(bridge.checkInputMonitoringPermission)) {
          inputMonitoringNeeded.value = false
          inputMonitoringPromptOpen.value = false
        }
      } catch {
        // ignored
      }
    }
  }

  async function openSettings(open: () => Promise<unknown>, failedKey: string) {
    try {
      await open()
    } catch {
      options.toast(failedKey)
    }
  }

  const screenRecording = {
    later() {
      screenRecordingPromptOpen.value = false
      ui.clearScreenRecordingHint()
    },
    goSettings() {
      screenRecordingPromptOpen.value = false
      return openSettings(bridge.openScreenRecordingSettings, 'errors.openScreenRecordingSettingsFailed')
    },
  }
  const accessibility = {
    later() {
      cancelCloseTimer()
      accessibilityPromptOpen.value = false
      ui.clearAccessibilityHint()
      accessibilityPromptStatus.value = 'disabled'
    },
    goSettings() {
      accessibilityPromptStatus.value = 'disabled'
      return openSettings(bridge.openAccessibilitySettings, 'errors.openAccessibilitySettingsFailed')
    },
  }
  const inputMonitoring = {
    later() {
      inputMonitoringPromptOpen.value = false
      inputMonitoringNeeded.value = false
    },
    goSettings() {
      inputMonitoringPromptOpen.value = false
      return openSettings(bridge.openInputMonitoringSettings, 'errors.openInputMonitoringSettingsFailed')
    },
  }

  // Escape closes the first open prompt as "Later" would; true when it closed one.
  function escape(): boolean {
    if (screenRecordingPromptOpen.value) screenRecording.later()
    else if (accessibilityPromptOpen.value) accessibility.later()
    else if (inputMonitoringPromptOpen.value) inputMonitoring.later()
    else return false
    return true
  }

  // Closes every prompt and keeps every need (an application-menu action).
  function closeAll() {
    cancelCloseTimer()
    screenRecordingPromptOpen.value = false
    accessibilityPromptOpen.value = false
    inputMonitoringPromptOpen.value = false
  }

  return {
    screenRecordingPromptOpen,
    accessibilityPromptOpen,
    accessibilityPromptStatus,
    inputMonitoringPromptOpen,
    inputMonitoringNeeded,
    askInputMonitoring,
    recheck,
    screenRecording,
    accessibility,
    inputMonitoring,
    escape,
    closeAll,
    openSettings,
    dispose: cancelCloseTimer,
  }
}
