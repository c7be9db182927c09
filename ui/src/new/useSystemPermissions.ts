// The permissions the settings show (macOS only): read when the settings open, and the
// system settings pages that grant them.
import { nextTick, ref, watch, type ComputedRef, type Ref } from 'vue'
import * as bridge from '../bridge'
import type { useNewUiStore } from '../stores/newUi'

export function useSystemPermissions(
  ui: ReturnType<typeof useNewUiStore>,
  platformName: Ref<string | null>,
  isMac: ComputedRef<boolean>,
  showError: (key: string) => void,
) {
  const permissionStatus = ref({ accessibility: false, screenRecording: false, inputMonitoring: false })

  function refreshPermissions() {
    if (!isMac.value) return
    const checks: Array<[keyof typeof permissionStatus.value, () => Promise<boolean>]> = [
      ['accessibility', bridge.checkAccessibilityPermission],
      ['screenRecording', bridge.checkScreenRecordingPermission],
      ['inputMonitoring', bridge.checkInputMonitoringPermission],
    ]
    for (const [member, check] of checks) {
      check()
        .then((granted) => (permissionStatus.value = { ...permissionStatus.value, [member]: granted === true }))
        .catch(() => {})
    }
  }

  watch(
    () => [ui.showSettings, platformName.value],
    async ([open]) => {
      if (!open) return
      await nextTick()
      refreshPermissions()
    },
  )

  async function openSystemSettings(open: () => Promise<unknown>, failedKey: string) {
    try {
      await open()
    } catch {
      showError(failedKey)
    }
  }

  return { permissionStatus, refreshPermissions, openSystemSettings }
}
