// The main window's side of the global hotkeys: its copy of the four hotkey texts and their
// display texts, saving a re-bound hotkey, the back end's capture mode while an editor
// listens, captured input passed on to the editors, registration failures, the toolbar
// editor and its two notices (an unavailable start/stop hotkey, the one-time Fn hint).
//
// Capture mode makes the back end swallow mouse presses and hotkeys system-wide, so it is
// ended whenever capturing may have stopped: an editor closing, the settings dialog closing,
// the window losing focus, the page going away. A failure to end it is shown to the user.
// Registration failures that arrive while an editor is open are held and shown once it
// closes, except those of a hotkey whose failed save already told the user why.
import { computed, onBeforeUnmount, ref, watch } from 'vue'
import * as bridge from '../bridge'
import { BLUR_SETTLE_MS, listenBlur } from '../composables/closeOnBlur'
import { readStorage, writeStorage } from '../composables/storage'
import type { useNewUiStore } from '../stores/newUi'
import type { HotkeyRegisterFailedPayload } from '../types/backend'
import {
  DEFAULT_HOTKEYS,
  HOTKEY_FIELDS,
  isInputMonitoringDenied,
  isOccupiedReason,
  isTypingKeyReason,
  normalizeHotkey,
  registerReasonMessageKey,
  saveErrorMessageKey,
  type HotkeyPatch,
  type HotkeySet,
  type SaveSource,
} from './hotkeyRules'
import { hotkeyDisplayText, hotkeyLabel, isPlainFunctionKey } from './hotkeyTokens'

export const FN_HINT_KEY = 'pavro-new-fn-hint-shown'
export const FN_HINT_MS = 4200
export const FAILURE_REPEAT_MS = 1200
export const CAPTURE_EVENT = 'pavro-hotkey-capture'

export type EditorField = 'startStop' | 'recordNew'
export type EditorSource = 'hover' | 'focus' | 'click'

export interface HotkeyWiringDeps {
  ui: ReturnType<typeof useNewUiStore>
  t: (key: string, values?: Record<string, unknown>) => string
  toast: { error(text: string): void; success(text: string): void }
  // Applies a whole preference that the back end answered (theme, language, hotkeys...).
  applyPreference: (preference: Record<string, unknown>) => void
  // Opens the Input Monitoring prompt; without one the requirement is shown as a toast.
  openInputMonitoringPrompt?: () => void
  // Whether the system has a settings page for its permissions (macOS); elsewhere the texts
  // say what the display server lacks instead of leading to System Settings.
  systemSettings?: () => boolean
  now?: () => number
}

export function useHotkeyWiring(deps: HotkeyWiringDeps) {
  const { ui, t, toast } = deps
  const now = deps.now ?? Date.now

  const hotkeys = ref<HotkeySet>({ ...DEFAULT_HOTKEYS })
  const fnPrefixActive = ref(false)
  const hotkeyCaptureActive = ref(false)
  const hotkeyEditorOpen = ref(false)
  const hotkeyEditorField = ref<EditorField>('startStop')
  const hotkeyWarningOpen = ref(false)
  const hotkeyWarningText = ref('F8')
  const startStopHotkeyWarning = ref(false)
  const fnHintOpen = ref(false)
  const fnHintText = ref('F8')
  const hotkeyApplyError = ref('')
  const hotkeyApplyErrorSeq = ref(0)
  const savesInFlight = ref(0)

  let lastRegisterFailureKey = ''
  let lastRegisterFailureAt = 0
  const heldFailures: HotkeyRegisterFailedPayload[] = []
  // Hotkeys whose failed save was just reported, and until when their failures count as told.
  let coveredHotkeys: string[] = []
  let coveredUntil = 0
  let fnHintTimer: ReturnType<typeof setTimeout> | null = null
  const stops: Array<() => void> = []

  const recordNewDisplay = computed(() => hotkeyDisplayText(hotkeys.value.recordNew.trim() || 'F9', fnPrefixActive.value))

  watch(
    () => [hotkeys.value.startStop, fnPrefixActive.value] as const,
    ([startStop, fn]) => ui.setStartStopHotkey(hotkeyDisplayText(startStop.trim() || 'F8', fn)),
    { immediate: true },
  )
  watch(
    () => normalizeHotkey(hotkeys.value.startStop),
    () => (startStopHotkeyWarning.value = false),
  )

  // Replaces the hotkey copy from a preference the back end answered.
  function setHotkeys(value: unknown) {
    if (!value || typeof value !== 'object') return
    const given = value as Record<string, unknown>
    const next = { ...DEFAULT_HOTKEYS }
    for (const field of HOTKEY_FIELDS) {
      const text = given[field]
      if (typeof text === 'string' && text) next[field] = text
    }
    hotkeys.value = next
  }

  const REQUIREMENT_KEY = 'errors.inputMonitoringRequired'
  function platformKey(key: string): string {
    if (key !== REQUIREMENT_KEY || (deps.systemSettings?.() ?? true)) return key
    return 'errors.x11.inputMonitoringRequired'
  }

  function openInputMonitoringPrompt() {
    if (deps.openInputMonitoringPrompt) deps.openInputMonitoringPrompt()
    else toast.error(t(platformKey(REQUIREMENT_KEY)))
  }

  // ----- saving -------------------------------------------------------------------------------

  async function applyHotkeys(patch: HotkeyPatch, source: SaveSource) {
    if (source === 'settings') hotkeyApplyError.value = ''
    const previous = { ...hotkeys.value }
    if (source === 'topbar') hotkeys.value = { ...previous, ...patch }
    savesInFlight.value += 1
    try {
      const config = await bridge.setConfig({ preference: { hotkeys: patch } })
      const preference = (config?.preference ?? {}) as Record<string, unknown>
      deps.applyPreference(preference)
      if ('startStop' in patch) startStopHotkeyWarning.value = false
      if (source === 'topbar') toast.success(t('newMode.hotkeys.applied'))
    } catch (error) {
      hotkeys.value = previous
      if (isInputMonitoringDenied(error)) openInputMonitoringPrompt()
      const key = platformKey(saveErrorMessageKey(error, source))
      coverFailures(Object.values(patch))
      if (source === 'settings') {
        hotkeyApplyError.value = t(key)
        hotkeyApplyErrorSeq.value += 1
      } else {
        toast.error(t(key))
      }
    } finally {
      savesInFlight.value -= 1
    }
  }

  // ----- capture mode -------------------------------------------------------------------------

  let backendMayCapture = false
  let offInFlight = false
  let enableSeq = 0

  async function sendCaptureMode(enabled: boolean, tellUser: boolean) {
    try {
      await bridge.setHotkeyCaptureMode(enabled)
      return true
    } catch (error) {
      console.warn('set hotkey capture mode failed', error)
      if (!enabled && tellUser) toast.error(t('errors.hotkeyCaptureOffFailed'))
      return false
    }
  }

  function enableCapture() {
    enableSeq += 1
    backendMayCapture = true
    void sendCaptureMode(true, false)
  }

  // Ends the back end's capture mode unless it is known to be off or being switched off.
  async function disableCapture(tellUser = true) {
    if (!backendMayCapture || offInFlight) return
    offInFlight = true
    const seq = enableSeq
    try {
      if ((await sendCaptureMode(false, tellUser)) && seq === enableSeq) backendMayCapture = false
    } finally {
      offInFlight = false
    }
  }

  function onCaptureStateChange(capturing: boolean) {
    hotkeyCaptureActive.value = capturing
    if (capturing) enableCapture()
    else void disableCapture()
  }

  function endCapture(tellUser = true) {
    hotkeyCaptureActive.value = false
    void disableCapture(tellUser)
  }

  watch(
    () => ui.showSettings,
    (open) => {
      if (!open) endCapture()
    },
  )

  function onCaptureInput(payload: unknown) {
    if (!hotkeyCaptureActive.value) return
    const text = normalizeHotkey((payload as { hotkey?: unknown } | null)?.hotkey)
    if (text) window.dispatchEvent(new CustomEvent(CAPTURE_EVENT, { detail: { hotkey: text } }))
  }

  // ----- registration failures ----------------------------------------------------------------

  const failuresHeld = computed(
    () => hotkeyCaptureActive.value || hotkeyEditorOpen.value || ui.showSettings || savesInFlight.value > 0,
  )

  function coverFailures(texts: Array<string | undefined>) {
    coveredHotkeys = texts.map(normalizeHotkey).filter((text) => text !== '')
    coveredUntil = now() + FAILURE_REPEAT_MS
    for (let i = heldFailures.length - 1; i >= 0; i -= 1)
      if (coveredHotkeys.includes(normalizeHotkey(heldFailures[i].hotkey))) heldFailures.splice(i, 1)
  }

  function onRegisterFailed(payload: unknown) {
    const given = (payload ?? {}) as Partial<HotkeyRegisterFailedPayload>
    const failure = { hotkey: String(given.hotkey ?? ''), reason: String(given.reason ?? '') }
    if (isInputMonitoringDenied(failure.reason.trim())) {
      openInputMonitoringPrompt()
      return
    }
    if (now() < coveredUntil && coveredHotkeys.includes(normalizeHotkey(failure.hotkey))) return
    if (failuresHeld.value) {
      if (!heldFailures.some((held) => held.hotkey === failure.hotkey && held.reason === failure.reason))
        heldFailures.push(failure)
      return
    }
    showFailure(failure)
  }

  function showFailure({ hotkey, reason }: HotkeyRegisterFailedPayload) {
    const display = hotkeyLabel(hotkey)
    const reasonText = t(registerReasonMessageKey(reason))
    if (normalizeHotkey(hotkey) === normalizeHotkey(hotkeys.value.startStop) && isOccupiedReason(reason)) {
      hotkeyWarningText.value = display
      hotkeyWarningOpen.value = true
      return
    }
    const key = `${display}:${reasonText}`
    const at = now()
    if (key === lastRegisterFailureKey && at - lastRegisterFailureAt < FAILURE_REPEAT_MS) return
    lastRegisterFailureKey = key
    lastRegisterFailureAt = at
    // Not another app's doing: the key itself cannot be a hotkey on its own.
    if (isTypingKeyReason(reason)) toast.error(t('errors.hotkeyNeedsModifier', { hotkey: display }))
    else toast.error(t('errors.hotkeyRegisterFailed', { hotkey: display, reason: reasonText }))
  }

  watch(failuresHeld, (held) => {
    if (held) return
    for (const failure of heldFailures.splice(0)) showFailure(failure)
  })

  // ----- toolbar editor and notices -----------------------------------------------------------

  const panelFlags = () => [
    ui.skillMenuOpen,
    ui.showSettings,
    ui.showFeedback,
    ui.showTargetAccuracy,
    ui.showAutoClickSettings,
    ui.showSelectRecording,
    ui.showReplaySettings,
    ui.showFindPreview,
  ]

  function openHotkeyEditor(payload?: { source?: EditorSource; field?: EditorField } | string | null) {
    const request = typeof payload === 'string' ? { source: payload, field: 'startStop' } : (payload ?? {})
    const source = request.source ?? 'click'
    const field: EditorField = request.field === 'recordNew' ? 'recordNew' : 'startStop'
    if (ui.isRunning) return
    const blocking = [
      ui.skillMenuOpen,
      ui.showSettings,
      ui.showFeedback,
      ui.showTargetAccuracy,
      ui.showAutoClickSettings,
      ui.showSelectRecording,
      ui.showFindPreview,
    ]
    if ((source === 'hover' || source === 'focus') && blocking.some(Boolean)) return
    if (ui.skillMenuOpen) ui.closeSkillMenu()
    if (ui.showSettings) ui.closeSettings()
    if (ui.showFeedback) ui.closeFeedback()
    if (ui.showTargetAccuracy) ui.closeTargetAccuracy()
    if (ui.showAutoClickSettings) ui.closeAutoClickSettings()
    if (ui.showSelectRecording) ui.closeSelectRecording()
    if (ui.showFindPreview) ui.setFindPreviewOpen(false)
    hotkeyWarningOpen.value = false
    closeFnHint()
    hotkeyEditorField.value = field
    hotkeyEditorOpen.value = true
  }

  function closeHotkeyEditor() {
    hotkeyEditorOpen.value = false
  }

  function dismissWarning() {
    hotkeyWarningOpen.value = false
    startStopHotkeyWarning.value = true
  }

  function changeHotkeyFromWarning() {
    hotkeyWarningOpen.value = false
    openHotkeyEditor({ source: 'click', field: 'startStop' })
  }

  function closeFnHint() {
    fnHintOpen.value = false
    if (fnHintTimer !== null) clearTimeout(fnHintTimer)
    fnHintTimer = null
  }

  function maybeShowFnHint() {
    if (fnHintOpen.value) return
    if (!isPlainFunctionKey(hotkeys.value.startStop)) return
    if (readStorage(FN_HINT_KEY) === '1') return
    writeStorage(FN_HINT_KEY, '1')
    fnHintText.value = hotkeyLabel(hotkeys.value.startStop)
    fnHintOpen.value = true
    if (fnHintTimer !== null) clearTimeout(fnHintTimer)
    fnHintTimer = setTimeout(closeFnHint, FN_HINT_MS)
  }

  // An application-menu action closes the editor and both notices.
  function closeForMenuAction() {
    closeHotkeyEditor()
    hotkeyWarningOpen.value = false
    closeFnHint()
  }

  // The Escape steps of the editor and the notices, in the window's order.
  function escapeSteps(): Array<[boolean, () => void]> {
    return [
      [hotkeyEditorOpen.value, closeHotkeyEditor],
      [hotkeyWarningOpen.value, dismissWarning],
      [fnHintOpen.value, closeFnHint],
    ]
  }

  watch(
    () => ui.isRunning,
    (running, before) => {
      if (!running) return
      closeHotkeyEditor()
      if (!before && ui.lastMainActionTrigger === 'user') maybeShowFnHint()
    },
  )
  watch(panelFlags, (flags, before) => {
    if (flags.some((open, i) => open && !before[i])) {
      closeHotkeyEditor()
      closeFnHint()
    }
  })

  // ----- start and end ------------------------------------------------------------------------

  async function detectFunctionKeyMode() {
    try {
      const mode = await bridge.getFunctionKeyMode()
      console.info('[hotkey][fn-mode] mode', mode)
      fnPrefixActive.value = bridge.isMacPlatformName(mode?.platform) && mode?.fKeysAreStandard !== true
    } catch (error) {
      console.warn('[hotkey][fn-mode] mode detect failed', error)
      fnPrefixActive.value = false
    }
  }

  function listenCaptureInput() {
    try {
      stops.push(bridge.listen('hotkey-capture-input', onCaptureInput))
    } catch (error) {
      console.warn('listen hotkey-apply-and-toggle failed', error)
    }
  }

  async function startFailureReports() {
    try {
      const pending = await bridge.takeHotkeyRegisterFailures()
      for (const failure of Array.isArray(pending) ? pending : []) onRegisterFailed(failure)
      stops.push(bridge.listen('hotkey-register-failed', onRegisterFailed))
    } catch (error) {
      console.warn('listen hotkey-register-failed failed', error)
    }
  }

  function onPageHide() {
    hotkeyCaptureActive.value = false
    void disableCapture(false)
  }

  // The window losing focus ends capturing; a registered hotkey's key grab, which blurs it only
  // while the key is held, does not.
  let stopBlur: (() => void) | null = null
  function start() {
    if (stopBlur) return
    stopBlur = listenBlur(() => endCapture(), BLUR_SETTLE_MS)
    window.addEventListener('pagehide', onPageHide)
    window.addEventListener('beforeunload', onPageHide)
  }

  function dispose() {
    if (!stopBlur) return
    stopBlur()
    stopBlur = null
    closeFnHint()
    for (const stop of stops.splice(0)) stop()
    window.removeEventListener('pagehide', onPageHide)
    window.removeEventListener('beforeunload', onPageHide)
    endCapture(false)
  }

  onBeforeUnmount(dispose)

  return {
    hotkeys,
    recordNewDisplay,
    fnPrefixActive,
    hotkeyCaptureActive,
    hotkeyEditorOpen,
    hotkeyEditorField,
    hotkeyWarningOpen,
    hotkeyWarningText,
    startStopHotkeyWarning,
    fnHintOpen,
    fnHintText,
    hotkeyApplyError,
    hotkeyApplyErrorSeq,
    setHotkeys,
    applyHotkeys,
    onCaptureStateChange,
    onCaptureInput,
    onRegisterFailed,
    openHotkeyEditor,
    closeHotkeyEditor,
    dismissWarning,
    changeHotkeyFromWarning,
    closeFnHint,
    closeForMenuAction,
    escapeSteps,
    start,
    detectFunctionKeyMode,
    listenCaptureInput,
    startFailureReports,
    dispose,
  }
}
