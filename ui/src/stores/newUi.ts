// The interface's single source of truth for what the user is doing: the chosen skill and
// its run phase, the open dialog, the find target and its accuracy, the replay settings, the
// permission hints and the bookkeeping of usage runs. Its actions turn the user's start and
// stop into back-end commands in a fixed order. Components read its state and call its
// actions; only the store writes the state.
//
// The phase follows the back end: a run that ends there by itself (an auto-click run reaching
// its maximum duration or stopped by the panic hotkey, a find run finishing or failing)
// returns the phase as a stop would, so the toolbar never shows a stopped run as running.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import * as bridge from '../bridge'
import { commandErrorCode, convertFileSrc } from '../bridge'
import { trackUsage } from '../composables/analytics'
import { readStorage, readStorageJson, writeStorage } from '../composables/storage'
import type {
  AppConfig,
  CaptureRect,
  CloseButtonBehavior,
  ColorGate,
  MatchConfig,
  RunState,
  RunStateEvent,
  StatusResponse,
  TemplateSet,
  TemplateVariant,
  WindowGuardSpec,
} from '../types/backend'
import { DEFAULT_TASK_INPUT, buildTaskInput, useRecordingStore } from './recording'

export type Skill = 'auto-click' | 'record' | 'find-click'
export type Phase = 'idle' | 'armed' | 'capturing' | 'running'
export type Trigger = 'user' | 'hotkey'
export type PermissionKind = 'auto_click' | 'find_click' | 'record' | 'replay'
export type RunType = 'auto_click' | 'record' | 'replay' | 'find_click'
export type EndReason = 'switch_skill' | 'close' | 'finish' | 'f8_stop' | 'error'

export interface FindTarget {
  id: string
  ref: string
  imageUrl: string
  createdAt: number
}

export interface ReplaySettings {
  mode: 'fixed' | 'loop'
  count: number
}

interface AnalyticsRun {
  run_id: string
  run_type: RunType
  started_at: number
}

export const SKILLS: readonly Skill[] = ['auto-click', 'record', 'find-click']
export const SKILL_KEY = 'pavro-new-skill'
export const CLICKER_MODE_KEY = 'pavro-clicker-mode'
export const REPLAY_SETTINGS_KEY = 'pavro-replay-settings'
export const RUN_SEQ_KEY = 'pavro-analytics-run-seq'

export const TEMPLATE_SET_ID = 'default'
export const DEFAULT_THRESHOLD = 0.75
export const DEFAULT_COLOR_GATE: Required<ColorGate> = {
  enabled: true,
  maxHueDelta: 20,
  minSaturation: 0.2,
  minValue: 0.2,
  minCoverage: 0.1,
}
export const MAX_FIND_TARGETS = 1
export const MIN_REPLAY_COUNT = 1
export const MAX_REPLAY_COUNT = 9999
export const MIN_ACCURACY = 30
export const MAX_ACCURACY = 100
// How long the accuracy must rest before it is written to the settings.
export const ACCURACY_SAVE_DELAY_MS = 160
export const TASK_INPUT = DEFAULT_TASK_INPUT
// How often an auto-click run shown as running asks the back end whether it still runs.
export const CLICK_STATUS_POLL_MS = 1000

// Message keys of the action errors the toolbar shows; codes not listed are shown nowhere
// (permission codes open their prompt instead).
export const ACTION_ERROR_MESSAGES: Readonly<Record<string, string>> = {
  recording_active: 'errors.recordingActive',
  runtime_running: 'errors.runtimeRunning',
  clicker_running: 'errors.clickerRunning',
  recording_hook_failed: 'errors.recordingHookFailed',
  find_window_gone: 'errors.find.windowGone',
  find_template_missing: 'errors.find.templateMissing',
  find_template_unreadable: 'errors.find.templateUnreadable',
  find_template_too_large: 'errors.find.templateTooLarge',
  find_not_found: 'errors.find.notFound',
  find_failed: 'errors.find.failed',
}

// Why a find run failed, from its result's error code, as an action error of the table
// above; null for the permission refusals, which raise their own prompts.
export function findFailureError(code: string): string | null {
  const c = code.toUpperCase()
  if (c.includes('PERMISSION_DENIED')) return null
  if (/WINDOW_(GUARD_FAILED|ACTIVATE_FAILED|RECT_UNAVAILABLE|NOT_FOUND)/.test(c)) return 'find_window_gone'
  if (c.includes('TEMPLATE_UNREADABLE')) return 'find_template_unreadable'
  if (c.includes('TEMPLATE_TOO_LARGE')) return 'find_template_too_large'
  if (/TEMPLATE_NOT_FOUND|TEMPLATE_REF_INVALID|TARGET_SPEC_MISSING/.test(c)) return 'find_template_missing'
  if (/LOCATE_(LOW_CONF|FAILED|COLOR_MISMATCH)|MAX_RETRY_EXCEEDED/.test(c)) return 'find_not_found'
  return 'find_failed'
}

const ANALYTICS_SKILL: Record<Skill, string> = { 'auto-click': 'auto_click', record: 'record', 'find-click': 'find_click' }
const ACTION_ERROR_PHRASES = [
  'recording_empty',
  'recording_not_found',
  'recording_not_idle',
  'input_monitoring_permission_denied',
]

export function isSkill(value: unknown): value is Skill {
  return typeof value === 'string' && (SKILLS as readonly string[]).includes(value)
}

export function clickerModeOf(skill: Skill): 'free' | 'dynamic_track' {
  return skill === 'find-click' ? 'dynamic_track' : 'free'
}

export function clampReplayCount(value: unknown): number {
  const count = typeof value === 'number' ? value : Number.NaN
  if (!Number.isFinite(count)) return MIN_REPLAY_COUNT
  return Math.min(MAX_REPLAY_COUNT, Math.max(MIN_REPLAY_COUNT, Math.round(count)))
}

// Stored replay settings as the store reads them: nothing or text that is not JSON gives a
// single fixed pass; otherwise the mode is "fixed" only when it says so exactly.
export function normalizeReplaySettings(value: unknown): ReplaySettings {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { mode: 'fixed', count: 1 }
  const stored = value as Record<string, unknown>
  return {
    mode: stored.mode === 'fixed' ? 'fixed' : 'loop',
    count: clampReplayCount(typeof stored.count === 'string' ? Number(stored.count) : stored.count),
  }
}

export function endReasonFor(status?: string | null, reason?: string | null): EndReason {
  const s = (status ?? '').toLowerCase()
  const r = (reason ?? '').toLowerCase()
  if (r.includes('skill') || r.includes('switch')) return 'switch_skill'
  if (r.includes('close') || r.includes('exit')) return 'close'
  if (s.includes('complete') || r.includes('completed') || r.includes('max_duration')) return 'finish'
  if (s.includes('abort') || r.includes('user_stop') || r.includes('hotkey')) return 'f8_stop'
  return 'error'
}

export function normalizeMatch(match: MatchConfig | null | undefined): MatchConfig {
  const threshold = match?.threshold
  return {
    ...(match ?? {}),
    threshold: typeof threshold === 'number' && Number.isFinite(threshold) ? threshold : DEFAULT_THRESHOLD,
    colorGate: { ...DEFAULT_COLOR_GATE, ...(match?.colorGate ?? {}) },
  }
}

const round2 = (value: number) => Math.round(value * 100) / 100
const trimmed = (value: unknown) => (typeof value === 'string' ? value.trim() : '')
const isAbsolutePath = (path: string) => /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('/') || path.startsWith('\\\\')

function templateSetsOf(config: AppConfig | null | undefined): TemplateSet[] {
  const sets = config?.behavior?.templateSets
  return Array.isArray(sets) ? (JSON.parse(JSON.stringify(sets)) as TemplateSet[]) : []
}

function activeRefOf(config: AppConfig | null | undefined): string {
  return trimmed(config?.behavior?.modeState?.dynamicTrack?.activeTemplateRef)
}

function variantIn(sets: TemplateSet[], ref: string): TemplateVariant | undefined {
  if (!ref) return undefined
  const set = sets.find((candidate) => candidate.id === TEMPLATE_SET_ID)
  return set?.variants?.find((variant) => variant.templateRef === ref)
}

function dynamicTrack(activeTemplateRef: string | null) {
  return { modeState: { dynamicTrack: { templateSetId: TEMPLATE_SET_ID, activeTemplateRef } } }
}

export const useNewUiStore = defineStore('newUi', () => {
  const recording = useRecordingStore()

  const activeSkill = ref<Skill>('auto-click')
  const phase = ref<Phase>('idle')
  const mainActionBusy = ref(false)
  const lastMainActionTrigger = ref<Trigger>('user')
  const skillMenuOpen = ref(false)
  const showSettings = ref(false)
  const showFeedback = ref(false)
  const showAutoClickSettings = ref(false)
  const showSelectRecording = ref(false)
  const showReplaySettings = ref(false)
  const showTargetAccuracy = ref(false)
  const showFindPreview = ref(false)
  const startStopHotkey = ref('F8')
  const findPreviewVersion = ref(0)
  const selectedRecordingId = ref<string | null>(null)
  const replaySettings = ref<ReplaySettings>(normalizeReplaySettings(readStorageJson(REPLAY_SETTINGS_KEY)))
  const closeButtonBehavior = ref<CloseButtonBehavior>('minimizeToTray')
  const hasTarget = ref(false)
  const findAccuracy = ref(70)
  const findTargets = ref<FindTarget[]>([])
  const needsScreenRecordingPermission = ref(false)
  const screenRecordingHintVersion = ref(0)
  const needsAccessibilityPermission = ref(false)
  const accessibilityHintVersion = ref(0)
  const lastActionError = ref<string | null>(null)
  // Counts failed starts, so the same error twice is shown twice.
  const actionErrorVersion = ref(0)

  const isRunning = computed(() =>
    activeSkill.value === 'record' ? recording.status !== 'Idle' : phase.value === 'running',
  )
  // Whether the main action (button or hotkey) would open the capture overlay to pick a target.
  const mainActionOpensCapture = computed(
    () => activeSkill.value === 'find-click' && phase.value !== 'running' && findTargets.value.length === 0,
  )
  // The message key of the last action error the user should see, or null.
  const actionErrorMessageKey = computed(() =>
    lastActionError.value ? (ACTION_ERROR_MESSAGES[lastActionError.value] ?? null) : null,
  )

  let openRun: AnalyticsRun | null = null
  let continueCapture = false
  let replaceTargetRef: string | null = null
  let savedTrackingEnabled: boolean | null = null
  let appDataDir: string | null = null
  let platformName: Promise<string> | null = null
  // The find run shown as running: its run id once its first trace event arrived, and the
  // ids of runs the user stopped, whose late results must not end a newer run.
  let findRunId: number | null = null
  const stoppedFindRuns = new Set<number>()
  let clickStatusTimer: ReturnType<typeof setInterval> | null = null

  const armedOrIdle = (): Phase => (hasTarget.value ? 'armed' : 'idle')

  // ----- analytics runs ---------------------------------------------------------------------

  function nextAnalyticsRunId(): string {
    const stored = Number(readStorage(RUN_SEQ_KEY) ?? Number.NaN)
    const n = Number.isFinite(stored) && stored >= 1 ? Math.floor(stored) : 1
    writeStorage(RUN_SEQ_KEY, String(n + 1))
    return `run_${Math.floor(Date.now() / 1000)}_${String(n).padStart(3, '0')}`
  }

  function endRun(end: { run_type?: RunType; duration_ms?: number; end_reason: EndReason }) {
    if (!openRun) return
    const duration = end.duration_ms ?? Math.max(0, Date.now() - openRun.started_at)
    trackUsage('run_end', {
      run_id: openRun.run_id,
      run_type: end.run_type ?? openRun.run_type,
      duration_ms: Math.floor(duration),
      end_reason: end.end_reason,
    })
    openRun = null
  }

  function beginRun(runType: RunType) {
    if (openRun) endRun({ end_reason: 'error' })
    openRun = { run_id: nextAnalyticsRunId(), run_type: runType, started_at: Date.now() }
    trackUsage('run_start', { run_id: openRun.run_id, run_type: runType })
  }

  // ----- permissions and errors -------------------------------------------------------------

  function raiseAccessibilityHint() {
    needsAccessibilityPermission.value = true
    accessibilityHintVersion.value += 1
  }

  function raiseScreenRecordingHint() {
    needsScreenRecordingPermission.value = true
    screenRecordingHintVersion.value += 1
  }

  // A check that fails counts as granted: only an answered "no" refuses.
  async function granted(check: () => Promise<boolean>): Promise<boolean> {
    try {
      return (await check()) !== false
    } catch {
      return true
    }
  }

  async function ensurePermissionsFor(kind: PermissionKind): Promise<boolean> {
    if (!(await granted(bridge.checkAccessibilityPermission))) {
      raiseAccessibilityHint()
      return false
    }
    if (kind === 'find_click' && !(await granted(bridge.checkScreenRecordingPermission))) {
      raiseScreenRecordingHint()
      return false
    }
    if (kind === 'record' && !(await granted(bridge.checkInputMonitoringPermission))) {
      lastActionError.value = 'input_monitoring_permission_denied'
      actionErrorVersion.value += 1
      return false
    }
    return true
  }

  function setActionError(error: unknown) {
    const code = commandErrorCode(error).toLowerCase()
    lastActionError.value = ACTION_ERROR_PHRASES.find((phrase) => code.includes(phrase)) ?? code
    actionErrorVersion.value += 1
  }

  // ----- auto-click -------------------------------------------------------------------------

  function stopClickStatusWatch() {
    if (clickStatusTimer !== null) clearInterval(clickStatusTimer)
    clickStatusTimer = null
  }

  function startClickStatusWatch() {
    stopClickStatusWatch()
    clickStatusTimer = setInterval(() => {
      bridge
        .getStatus()
        .then((status) => onClickStatus(status))
        .catch(() => {})
    }, CLICK_STATUS_POLL_MS)
  }

  function autoClickEnded(endReason: EndReason) {
    stopClickStatusWatch()
    phase.value = 'idle'
    endRun({ run_type: 'auto_click', end_reason: endReason })
  }

  async function startAutoClick(_trigger: Trigger) {
    if (!(await ensurePermissionsFor('auto_click'))) {
      phase.value = 'idle'
      return
    }
    await bridge.stopRuntimeTask('auto-click-start').catch(() => {})
    await bridge.setTargetSpec('None', null).catch(() => {})
    try {
      const answer = await bridge.startClickUnlimited()
      if (answer?.status === 'Running') {
        phase.value = 'running'
        beginRun('auto_click')
        startClickStatusWatch()
      } else {
        phase.value = 'idle'
      }
    } catch (error) {
      setActionError(error)
      if (commandErrorCode(error) === 'ACCESSIBILITY_PERMISSION_DENIED') raiseAccessibilityHint()
      phase.value = 'idle'
    }
  }

  async function stopAutoClick(source: string, _trigger: Trigger) {
    try {
      const answer = await bridge.stopClick(source)
      if (answer?.status !== 'Running') autoClickEnded(endReasonFor(undefined, source))
    } catch {
      autoClickEnded('error')
    }
  }

  // The click run's status as the back end reports it ("status-changed", or the watch while
  // a run is shown as running): a run that is no longer running ends the running phase.
  function onClickStatus(status: Partial<StatusResponse> | null | undefined) {
    if (!status || typeof status.status !== 'string' || status.status === 'Running') return
    if (activeSkill.value !== 'auto-click' || phase.value !== 'running' || mainActionBusy.value) return
    autoClickEnded(endReasonFor(status.status, status.reason ?? null))
  }

  // ----- record and replay ------------------------------------------------------------------

  async function startRecordingRun(_trigger: Trigger) {
    if (!(await ensurePermissionsFor('record'))) {
      phase.value = 'idle'
      return
    }
    try {
      await recording.start()
      phase.value = 'running'
      beginRun('record')
    } catch (error) {
      setActionError(error)
      phase.value = 'idle'
    }
  }

  async function startNewRecording(trigger: Trigger = 'user') {
    if (recording.status !== 'Idle') return
    showReplaySettings.value = false
    lastMainActionTrigger.value = trigger
    await startRecordingRun(trigger)
  }

  async function startReplay(sessionId: string, _trigger: Trigger) {
    if (!(await ensurePermissionsFor('replay'))) {
      phase.value = 'idle'
      return
    }
    showReplaySettings.value = false
    try {
      await recording.startReplay(sessionId, replaySettings.value)
      phase.value = 'running'
      beginRun('replay')
    } catch (error) {
      setActionError(error)
      phase.value = 'idle'
    }
  }

  async function stopRecordingOrReplay(source: string, _trigger: Trigger) {
    try {
      if (recording.status === 'Replaying') await recording.stopReplay(source)
      else await recording.stop(source === 'user' ? 'toolbar' : source)
    } finally {
      phase.value = 'idle'
    }
  }

  // ----- find-click -------------------------------------------------------------------------

  async function enableTrackingForRun() {
    if (savedTrackingEnabled !== null) return
    try {
      const config = await bridge.getConfig()
      const enabled = config?.behavior?.runtimeTrackingEnabled === true
      savedTrackingEnabled = enabled
      if (!enabled) await bridge.setConfig({ behavior: { runtimeTrackingEnabled: true } })
    } catch {
      savedTrackingEnabled = null
    }
  }

  async function restoreTracking() {
    if (savedTrackingEnabled === null) return
    const was = savedTrackingEnabled
    savedTrackingEnabled = null
    if (!was) await bridge.setConfig({ behavior: { runtimeTrackingEnabled: false } }).catch(() => {})
  }

  const lastTargetRef = () => findTargets.value[findTargets.value.length - 1]?.ref ?? null

  async function startFindClick(_trigger: Trigger) {
    if (!(await ensurePermissionsFor('find_click'))) {
      phase.value = armedOrIdle()
      return
    }
    try {
      await enableTrackingForRun()
      if (findTargets.value.length > 0) {
        await bridge.setConfig({ behavior: dynamicTrack(lastTargetRef()) }).catch(() => {})
      }
      findRunId = null
      await bridge.runRuntimeTask(buildTaskInput(null, null, TASK_INPUT))
      phase.value = 'running'
      beginRun('find_click')
    } catch (error) {
      // Refusals such as "recording_active" reach the user like those of the other skills.
      setActionError(error)
      if (commandErrorCode(error) === 'ACCESSIBILITY_PERMISSION_DENIED') raiseAccessibilityHint()
      phase.value = armedOrIdle()
      await restoreTracking()
    }
  }

  function forgetFindRun() {
    if (findRunId !== null) stoppedFindRuns.add(findRunId)
    findRunId = null
  }

  async function stopFindClick(source: string, _trigger: Trigger) {
    try {
      await bridge.stopRuntimeTask(source)
    } finally {
      forgetFindRun()
      phase.value = armedOrIdle()
      await restoreTracking()
    }
  }

  // ----- the main action --------------------------------------------------------------------

  async function toggleMainAction(trigger: Trigger = 'user') {
    lastActionError.value = null
    if (mainActionBusy.value) return
    mainActionBusy.value = true
    lastMainActionTrigger.value = trigger
    try {
      if (activeSkill.value === 'record') {
        if (recording.status === 'Recording' || recording.status === 'Replaying') {
          await stopRecordingOrReplay(trigger, trigger)
        } else if (selectedRecordingId.value) {
          await startReplay(selectedRecordingId.value, trigger)
        } else {
          await startRecordingRun(trigger)
        }
        return
      }
      if (phase.value === 'running') {
        if (activeSkill.value === 'auto-click') await stopAutoClick(trigger, trigger)
        else await stopFindClick(trigger, trigger)
        return
      }
      if (mainActionOpensCapture.value) {
        await openCaptureOverlay()
        return
      }
      if (activeSkill.value === 'auto-click') await startAutoClick(trigger)
      else await startFindClick(trigger)
    } finally {
      mainActionBusy.value = false
    }
  }

  // ----- find targets -----------------------------------------------------------------------

  function restorePhase() {
    phase.value = activeSkill.value === 'find-click' ? armedOrIdle() : 'idle'
  }

  async function openCaptureOverlay() {
    phase.value = 'capturing'
    replaceTargetRef = null
    continueCapture = true
    trackUsage('overlay_open', { overlay: 'capture' })
    try {
      await bridge.showFxCaptureOverlay()
    } catch {
      continueCapture = false
      restorePhase()
    }
  }

  async function openCaptureOverlayForReplace(ref: string) {
    if (!ref) return
    phase.value = 'capturing'
    continueCapture = false
    replaceTargetRef = ref
    trackUsage('overlay_open', { overlay: 'capture' })
    try {
      await bridge.showFxCaptureOverlay()
    } catch {
      replaceTargetRef = null
      restorePhase()
    }
  }

  function cancelFindTargetPick() {
    continueCapture = false
    replaceTargetRef = null
    // A cancelled pick never ends a run that is going on.
    if (phase.value !== 'running') restorePhase()
  }

  function addFindTarget(ref: string, path: string) {
    if (!ref || !path) return
    const now = Date.now()
    const imageUrl = convertFileSrc(path)
    const list = findTargets.value.filter((entry) => entry.ref !== ref)
    const existing = findTargets.value.find((entry) => entry.ref === ref)
    list.push(existing ? { ...existing, imageUrl, createdAt: now } : { id: `${ref}-${now}`, ref, imageUrl, createdAt: now })
    findTargets.value = list.length > MAX_FIND_TARGETS ? [...list].sort((a, b) => a.createdAt - b.createdAt).slice(-MAX_FIND_TARGETS) : list
  }

  function replaceFindTarget(oldRef: string | null, newRef: string, path: string) {
    const index = oldRef ? findTargets.value.findIndex((entry) => entry.ref === oldRef) : -1
    if (index < 0) {
      addFindTarget(newRef, path)
      return
    }
    const list = [...findTargets.value]
    list[index] = { ...list[index], id: `${newRef}-${Date.now()}`, ref: newRef, imageUrl: convertFileSrc(path) }
    findTargets.value = list
  }

  async function resolveTemplatePath(ref: string): Promise<string | null> {
    if (isAbsolutePath(ref)) return ref
    if (appDataDir === null) {
      try {
        appDataDir = await bridge.appDataDir()
      } catch {
        return null
      }
    }
    return bridge.joinPath(appDataDir, 'templates', ref.replace(/^templates[\\/]/, ''))
  }

  // The window under the centre of a captured rectangle. The rectangle is in the snapshot's
  // physical pixels and the lookup takes screen points: on macOS those are logical points, so
  // the centre is divided by the display's scale factor; elsewhere they are the screen's
  // pixels and the centre goes as it is.
  async function windowAtCentre(rect: CaptureRect): Promise<WindowGuardSpec | null> {
    let scale = 1
    try {
      platformName ??= bridge.getPlatform().catch(() => '')
      if (bridge.isMacPlatformName(await platformName)) {
        const answered = Number(await bridge.currentWindow.scaleFactor())
        if (Number.isFinite(answered) && answered > 0) scale = answered
      }
    } catch {
      // a window that cannot say keeps 1
    }
    const x = Math.round((rect.x + Math.round(rect.w / 2)) / scale)
    const y = Math.round((rect.y + Math.round(rect.h / 2)) / scale)
    try {
      return (await bridge.getWindowGuardForPoint(x, y)) ?? null
    } catch {
      return null
    }
  }

  async function captureFindTarget(rect: CaptureRect, replaced: string | null, imageRef?: string | null) {
    let answer
    try {
      answer = await bridge.captureTemplate(imageRef === undefined || imageRef === null ? { rect } : { rect, imageRef })
      needsScreenRecordingPermission.value = false
    } catch (error) {
      if (commandErrorCode(error) === 'CAPTURE_PERMISSION_DENIED') raiseScreenRecordingHint()
      throw error
    }
    const newRef = answer.template_ref
    const replacedRef = trimmed(replaced) || null
    const windowTarget = await windowAtCentre(rect)

    const config = await bridge.getConfig()
    const active = activeRefOf(config) || null
    const sets = templateSetsOf(config)
    const base = variantIn(sets, replacedRef ?? '') ?? variantIn(sets, active ?? '')
    const match = normalizeMatch(base?.targetSpec?.match)
    const threshold = match.threshold as number

    let set = sets.find((candidate) => candidate.id === TEMPLATE_SET_ID)
    if (!set) {
      set = { id: TEMPLATE_SET_ID, variants: [] }
      sets.push(set)
    }
    set.variants = Array.isArray(set.variants) ? set.variants : []
    if (replacedRef) set.variants = set.variants.filter((variant) => variant.templateRef !== replacedRef)
    const targetSpec = { match, captureRect: rect }
    const index = set.variants.findIndex((variant) => variant.templateRef === newRef)
    if (index >= 0) set.variants[index] = { ...set.variants[index], templateRef: newRef, targetSpec }
    else set.variants.unshift({ templateRef: newRef, targetSpec })
    set.windowTarget = windowTarget ?? null

    const nextActive = replacedRef && active && active !== replacedRef ? active : newRef
    await bridge.setConfig({ behavior: { ...dynamicTrack(nextActive), templateSets: sets } })
    findAccuracy.value = Math.round(threshold * 100)

    if (replacedRef) {
      replaceFindTarget(replacedRef, newRef, answer.template_path)
      if (replacedRef !== newRef) await bridge.deleteTemplate(replacedRef).catch(() => {})
    } else {
      addFindTarget(newRef, answer.template_path)
    }
    trackUsage(replacedRef ? 'find_target_replaced' : 'find_target_added', {
      targets_count: findTargets.value.length,
      accuracy: round2(threshold),
    })
  }

  async function submitFindTargetRect(rect: CaptureRect, imageRef?: string | null) {
    try {
      await captureFindTarget(rect, replaceTargetRef, imageRef)
    } catch {
      replaceTargetRef = null
      continueCapture = false
      restorePhase()
      return
    }
    replaceTargetRef = null
    confirmTargetSelected()
    await refreshFindAccuracy()
    if (continueCapture && findTargets.value.length < MAX_FIND_TARGETS) {
      phase.value = 'capturing'
      try {
        await bridge.showFxCaptureOverlay()
      } catch {
        continueCapture = false
      }
    }
    continueCapture = false
    restorePhase()
  }

  function confirmTargetSelected() {
    hasTarget.value = true
    if (activeSkill.value === 'find-click') phase.value = 'armed'
  }

  function clearTarget() {
    hasTarget.value = false
    if (activeSkill.value === 'find-click') phase.value = 'idle'
  }

  async function removeFindTargetTag(ref: string) {
    if (replaceTargetRef === ref) replaceTargetRef = null
    findTargets.value = findTargets.value.filter((entry) => entry.ref !== ref)
    try {
      const config = await bridge.getConfig()
      const sets = templateSetsOf(config)
      const set = sets.find((candidate) => candidate.id === TEMPLATE_SET_ID)
      if (set && Array.isArray(set.variants)) set.variants = set.variants.filter((variant) => variant.templateRef !== ref)
      const active = activeRefOf(config)
      const nextActive = active === ref ? lastTargetRef() : active || null
      await bridge.setConfig({ behavior: { ...dynamicTrack(nextActive), templateSets: sets } })
    } catch {
      return
    }
    await bridge.deleteTemplate(ref).catch(() => {})
    if (findTargets.value.length > 0) confirmTargetSelected()
    else clearTarget()
    await refreshFindAccuracy()
  }

  async function initFindTargetsFromConfig() {
    try {
      const config = await bridge.getConfig()
      const setId = trimmed(config?.behavior?.modeState?.dynamicTrack?.templateSetId) || TEMPLATE_SET_ID
      const sets = templateSetsOf(config)
      const withVariants = (set: TemplateSet) => Array.isArray(set.variants) && set.variants.length > 0
      const set = sets.find((candidate) => candidate.id === setId && withVariants(candidate)) ?? sets.find(withVariants)
      if (!set) {
        findTargets.value = []
        hasTarget.value = false
        return
      }
      const now = Date.now()
      const entries: FindTarget[] = []
      const variants = set.variants.slice(0, MAX_FIND_TARGETS)
      for (let i = 0; i < variants.length; i++) {
        const ref = trimmed(variants[i].templateRef) ? variants[i].templateRef : ''
        if (!ref) continue
        const path = await resolveTemplatePath(ref)
        if (path) entries.push({ id: `${ref}-${now - i}`, ref, imageUrl: convertFileSrc(path), createdAt: now - i })
      }
      findTargets.value = entries
      hasTarget.value = entries.length > 0
      if (activeSkill.value === 'find-click' && phase.value !== 'running') phase.value = armedOrIdle()
      await refreshFindAccuracy()
    } catch {
      // the state stays as it was
    }
  }

  // ----- accuracy ---------------------------------------------------------------------------

  // Accuracy changes are shown at once and written once the value has rested, one write at a
  // time: `accuracyWanted` is the newest value not yet handed to a write, so the last value
  // the user chose is always the last one written.
  let accuracyWanted: number | null = null
  let accuracyTimer: ReturnType<typeof setTimeout> | null = null
  let accuracyWriter: Promise<void> | null = null
  let accuracyWaiters: Array<() => void> = []

  const accuracyPending = () => accuracyWanted !== null || accuracyWriter !== null

  async function refreshFindAccuracy() {
    try {
      const config = await bridge.getConfig()
      // A value still on its way to the settings is newer than what they hold.
      if (accuracyPending()) return
      const variant = variantIn(templateSetsOf(config), activeRefOf(config))
      if (variant) findAccuracy.value = Math.round((normalizeMatch(variant.targetSpec?.match).threshold as number) * 100)
    } catch {
      // kept as shown
    }
  }

  function drainFindAccuracy(): Promise<void> {
    accuracyWriter ??= (async () => {
      while (accuracyWanted !== null && accuracyTimer === null) {
        const percent = accuracyWanted
        const waiters = accuracyWaiters
        accuracyWanted = null
        accuracyWaiters = []
        await writeFindAccuracy(percent)
        for (const resolve of waiters) resolve()
      }
    })().finally(() => (accuracyWriter = null))
    return accuracyWriter
  }

  // Writes a value still waiting for its delay now (the accuracy dialog closing).
  function flushFindAccuracy(): Promise<void> {
    if (accuracyTimer !== null) clearTimeout(accuracyTimer)
    accuracyTimer = null
    return drainFindAccuracy()
  }

  // Resolves once the value (or a newer one) has been written or given up.
  function updateFindAccuracy(percent: number): Promise<void> {
    if (typeof percent !== 'number' || !Number.isFinite(percent)) return Promise.resolve()
    const shown = Math.min(MAX_ACCURACY, Math.max(MIN_ACCURACY, Math.round(percent)))
    findAccuracy.value = shown
    accuracyWanted = shown
    if (accuracyTimer !== null) clearTimeout(accuracyTimer)
    accuracyTimer = setTimeout(() => {
      accuracyTimer = null
      void drainFindAccuracy()
    }, ACCURACY_SAVE_DELAY_MS)
    return new Promise((resolve) => accuracyWaiters.push(resolve))
  }

  async function writeFindAccuracy(shown: number) {
    try {
      const config = await bridge.getConfig()
      const sets = templateSetsOf(config)
      const variant = variantIn(sets, activeRefOf(config))
      if (!variant) return
      const match = normalizeMatch(variant.targetSpec?.match)
      match.threshold = round2(Math.min(1, Math.max(0.3, shown / 100)))
      variant.targetSpec = { ...(variant.targetSpec ?? {}), match, captureRect: variant.targetSpec?.captureRect }
      await bridge.setConfig({ behavior: { templateSets: sets } })
    } catch {
      // the setting keeps its value until the next change
    }
  }

  // ----- skills -----------------------------------------------------------------------------

  async function applyClickerMode(skill: Skill) {
    writeStorage(CLICKER_MODE_KEY, clickerModeOf(skill))
    if (skill === 'find-click') await bridge.setConfig({ behavior: dynamicTrack(lastTargetRef()) }).catch(() => {})
  }

  function setSkill(skill: Skill) {
    if (isRunning.value && skill !== activeSkill.value) return
    if (skill === activeSkill.value) {
      skillMenuOpen.value = false
      return
    }
    const from = activeSkill.value
    activeSkill.value = skill
    trackUsage('skill_switch', { from_skill: ANALYTICS_SKILL[from], to_skill: ANALYTICS_SKILL[skill], source: 'palette' })
    writeStorage(SKILL_KEY, skill)
    skillMenuOpen.value = false
    showReplaySettings.value = false
    phase.value = 'idle'
    if (from === 'find-click') {
      continueCapture = false
      forgetFindRun()
      void bridge.stopRuntimeTask('skill-switch').catch(() => {})
      void restoreTracking()
    }
    if (from === 'auto-click') stopClickStatusWatch()
    hasTarget.value = skill === 'find-click' ? findTargets.value.length > 0 : false
    void applyClickerMode(skill)
  }

  function initSkill() {
    const stored = readStorage(SKILL_KEY)
    if (!isSkill(stored) || stored === activeSkill.value) return
    activeSkill.value = stored
    phase.value = 'idle'
    if (stored !== 'find-click') hasTarget.value = false
  }

  function initClickerMode() {
    const mode = clickerModeOf(activeSkill.value)
    if (readStorage(CLICKER_MODE_KEY) !== mode) writeStorage(CLICKER_MODE_KEY, mode)
  }

  // ----- dialogs ----------------------------------------------------------------------------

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

  // ----- results from the back end ----------------------------------------------------------

  function clearHints() {
    needsScreenRecordingPermission.value = false
    needsAccessibilityPermission.value = false
  }

  function recordSkillFollowsRecorder() {
    if (activeSkill.value === 'record' && phase.value === 'running' && recording.status === 'Idle') phase.value = 'idle'
  }

  function onRecordingResult(payload: Record<string, unknown> = {}) {
    const status = typeof payload.status === 'string' ? payload.status : ''
    if (status === 'completed') clearHints()
    if (openRun?.run_type === 'record') {
      const duration = payload.duration_ms ?? payload.durationMs
      endRun({
        run_type: 'record',
        duration_ms: typeof duration === 'number' && Number.isFinite(duration) ? duration : undefined,
        end_reason: endReasonFor(status, typeof payload.stop_reason === 'string' ? payload.stop_reason : null),
      })
      const sessionId = payload.session_id ?? payload.sessionId
      const count = payload.events_count ?? payload.eventsCount
      const session = typeof sessionId === 'string' && sessionId ? recording.sessionsById[sessionId] : undefined
      if (session && !(typeof count === 'number' && count <= 0)) {
        const started = Date.parse(session.startedAt)
        const second = Math.floor((Number.isFinite(started) ? started : Date.now()) / 1000)
        const order = String(session.order ?? 1).padStart(3, '0')
        trackUsage('record_saved', { record_id: `rec_${second}_${order}`, save_mode: 'auto' })
      }
    }
    recordSkillFollowsRecorder()
  }

  function onReplayResult(payload: Record<string, unknown> = {}) {
    const status = typeof payload.status === 'string' ? payload.status : ''
    if (status === 'completed') clearHints()
    if (openRun?.run_type === 'replay') {
      endRun({
        run_type: 'replay',
        end_reason: endReasonFor(status, typeof payload.stop_reason === 'string' ? payload.stop_reason : null),
      })
    }
    recordSkillFollowsRecorder()
  }

  // The first event of a runtime run: a find run shown as running learns its run id.
  function onRuntimeInvoke(runId?: number) {
    if (typeof runId !== 'number' || stoppedFindRuns.has(runId)) return
    if (activeSkill.value === 'find-click' && phase.value === 'running' && findRunId === null) findRunId = runId
  }

  // The last event of a runtime run. A find run that ended by itself (finished, failed, or
  // stopped by the back end) returns the phase as a stop would; the late result of a run the
  // user already stopped does not end a newer one.
  function onRuntimeResult(payload: Record<string, unknown> = {}, runId?: number) {
    const status = typeof payload.status === 'string' ? payload.status : ''
    const stopReason = typeof payload.stop_reason === 'string' ? payload.stop_reason : null
    if (openRun?.run_type === 'find_click') {
      const latency = payload.latency_ms
      endRun({
        run_type: 'find_click',
        duration_ms: typeof latency === 'number' && Number.isFinite(latency) ? latency : undefined,
        end_reason: endReasonFor(status, stopReason),
      })
    }
    const errorCode = commandErrorCode(payload.locate_error_code ?? payload.last_error ?? '')
    if (errorCode.includes('CAPTURE_PERMISSION_DENIED')) raiseScreenRecordingHint()
    if (errorCode.includes('ACCESSIBILITY_PERMISSION_DENIED')) raiseAccessibilityHint()

    const known = typeof runId === 'number'
    // A run that failed by itself says why on the toolbar; one the user stopped does not.
    if (status === 'Failed' && !(known && stoppedFindRuns.has(runId))) {
      const failure = findFailureError(errorCode || (typeof payload.stop_reason === 'string' ? payload.stop_reason : ''))
      if (failure) {
        lastActionError.value = failure
        actionErrorVersion.value += 1
      }
    }
    if (known && stoppedFindRuns.delete(runId)) return
    if (activeSkill.value !== 'find-click' || phase.value !== 'running' || mainActionBusy.value) return
    if (known && findRunId !== null && findRunId !== runId) return
    findRunId = null
    phase.value = armedOrIdle()
    void restoreTracking()
  }

  // ----- runs the back end reports -----------------------------------------------------------

  // Makes `skill` the chosen one for a run the back end reports, without the side effects of
  // a user's switch (a run of another skill cannot be going then).
  function adoptSkill(skill: Skill) {
    if (activeSkill.value === skill) return
    activeSkill.value = skill
    writeStorage(SKILL_KEY, skill)
    skillMenuOpen.value = false
    hasTarget.value = skill === 'find-click' ? findTargets.value.length > 0 : false
  }

  // Shows what runs in the back end: a page that (re)loads while a run goes on shows it running,
  // so the next start/stop press stops it. Runs the page already shows are left alone.
  function applyRunState(state: Partial<RunState> | null | undefined) {
    if (!state || typeof state !== 'object') return
    if (state.clicking === true) {
      if (activeSkill.value === 'auto-click' && phase.value === 'running') return
      adoptSkill('auto-click')
      phase.value = 'running'
      startClickStatusWatch()
    } else if (state.runtime === true) {
      if (activeSkill.value === 'find-click' && phase.value === 'running') return
      adoptSkill('find-click')
      phase.value = 'running'
    } else if (state.recorder === 'Recording' && typeof state.recordingSessionId === 'string') {
      adoptSkill('record')
      recording.resumeRecording({
        sessionId: state.recordingSessionId,
        runId: typeof state.recordingRunId === 'number' ? state.recordingRunId : 0,
        startedAt: typeof state.recordingStartedAt === 'string' ? state.recordingStartedAt : null,
      })
      phase.value = 'running'
    } else if (state.recorder === 'Replaying') {
      adoptSkill('record')
      recording.resumeReplay(typeof state.replaySessionId === 'string' ? state.replaySessionId : null)
      phase.value = 'running'
    }
  }

  // "run-state": the back end stopped runs itself (the start/stop or panic hotkey). Each run it
  // stopped is shown ended as the page's own stop would show it; then whatever still runs is
  // shown running.
  function onRunState(event: Partial<RunStateEvent> | null | undefined) {
    if (!event || typeof event !== 'object') return
    const stopped = Array.isArray(event.stopped) ? event.stopped : []
    const reason = typeof event.reason === 'string' ? event.reason : 'hotkey'
    if (stopped.includes('click') && activeSkill.value === 'auto-click' && phase.value === 'running') {
      autoClickEnded(endReasonFor(undefined, reason))
    }
    if (stopped.includes('runtime') && activeSkill.value === 'find-click' && phase.value === 'running') {
      forgetFindRun()
      phase.value = armedOrIdle()
      void restoreTracking()
    }
    if (stopped.includes('replay')) recording.replayStopped()
    const result = event.recordingResult
    if (result && typeof result === 'object' && typeof result.sessionId === 'string') {
      recording.applyRecordingResult({ ...result, events: Array.isArray(result.events) ? result.events : undefined })
    }
    recordSkillFollowsRecorder()
    applyRunState(event.state)
  }

  return {
    activeSkill,
    phase,
    mainActionBusy,
    lastMainActionTrigger,
    skillMenuOpen,
    showSettings,
    showFeedback,
    showAutoClickSettings,
    showSelectRecording,
    showReplaySettings,
    showTargetAccuracy,
    showFindPreview,
    startStopHotkey,
    findPreviewVersion,
    selectedRecordingId,
    replaySettings,
    closeButtonBehavior,
    hasTarget,
    findAccuracy,
    findTargets,
    needsScreenRecordingPermission,
    screenRecordingHintVersion,
    needsAccessibilityPermission,
    accessibilityHintVersion,
    lastActionError,
    actionErrorVersion,
    actionErrorMessageKey,
    isRunning,

    setSkill,
    toggleSkillMenu,
    closeSkillMenu: () => (skillMenuOpen.value = false),
    openSettings: () => openExclusive(showSettings, 'settings'),
    closeSettings: () => (showSettings.value = false),
    openFeedback: () => openExclusive(showFeedback, 'feedback'),
    closeFeedback: () => (showFeedback.value = false),
    openAutoClickSettings: () => toggleDialog(showAutoClickSettings, 'auto_click_params'),
    closeAutoClickSettings: () => (showAutoClickSettings.value = false),
    openSelectRecording: () => toggleDialog(showSelectRecording, 'record_picker'),
    closeSelectRecording: () => (showSelectRecording.value = false),
    openReplaySettings: () => toggleDialog(showReplaySettings, null),
    closeReplaySettings: () => (showReplaySettings.value = false),
    openTargetAccuracy: async () => {
      if (!showTargetAccuracy.value) await refreshFindAccuracy()
      toggleDialog(showTargetAccuracy, null)
    },
    closeTargetAccuracy: () => {
      showTargetAccuracy.value = false
      void flushFindAccuracy()
    },
    setSelectedRecordingId: (id: string | null) => (selectedRecordingId.value = id),
    setReplayMode: (mode: 'fixed' | 'loop') => {
      replaySettings.value = normalizeReplaySettings({ ...replaySettings.value, mode })
      writeStorage(REPLAY_SETTINGS_KEY, JSON.stringify(replaySettings.value))
    },
    setReplayCount: (count: number) => {
      replaySettings.value = { ...replaySettings.value, count: clampReplayCount(count) }
      writeStorage(REPLAY_SETTINGS_KEY, JSON.stringify(replaySettings.value))
    },
    toggleMainAction,
    mainActionOpensCapture,
    startNewRecording,
    openCaptureOverlay,
    openCaptureOverlayForReplace,
    submitFindTargetRect,
    cancelFindTargetPick,
    removeFindTargetTag,
    confirmTargetSelected,
    clearTarget,
    updateFindAccuracy,
    initFindTargetsFromConfig,
    initSkill,
    initClickerMode,
    setFindPreviewOpen: (open: boolean) => (showFindPreview.value = open),
    bumpFindPreview: () => (findPreviewVersion.value += 1),
    setStartStopHotkey: (text: string) => (startStopHotkey.value = text.trim() || 'F8'),
    setCloseButtonBehavior: (behavior: CloseButtonBehavior) => (closeButtonBehavior.value = behavior),
    clearScreenRecordingHint: () => (needsScreenRecordingPermission.value = false),
    clearAccessibilityHint: () => (needsAccessibilityPermission.value = false),
    clearActionError: () => (lastActionError.value = null),
    onRecordingResult,
    onReplayResult,
    onRuntimeInvoke,
    onRuntimeResult,
    onClickStatus,
    applyRunState,
    onRunState,
  }
})
