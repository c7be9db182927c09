// The toolbar store's vocabulary: its types, the constants it works with, and the pure
// helpers that read and normalise stored values and settings.

import type { AppConfig, ColorGate, MatchConfig, TemplateSet, TemplateVariant } from '../../types/backend'
import { DEFAULT_TASK_INPUT } from '../recording'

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

export interface AnalyticsRun {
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
  recording_empty: 'errors.recordingEmpty',
  find_window_gone: 'errors.find.windowGone',
  find_template_missing: 'errors.find.templateMissing',
  find_template_unreadable: 'errors.find.templateUnreadable',
  find_template_too_large: 'errors.find.templateTooLarge',
  find_not_found: 'errors.find.notFound',
  find_failed: 'errors.find.failed',
  find_template_no_detail: 'errors.find.templateNoDetail',
  capture_no_detail: 'errors.capture.noDetail',
  capture_failed: 'errors.capture.failed',
}

// Why capturing a find target kept nothing, as an action error of the table above (the
// permission refusal raises its own prompt instead).
export function captureFailureError(code: string): string {
  return code.toUpperCase().includes('TEMPLATE_NO_DETAIL') ? 'capture_no_detail' : 'capture_failed'
}

// Why a find run failed, from its result's error code, as an action error of the table
// above; null for the permission refusals, which raise their own prompts.
export function findFailureError(code: string): string | null {
  const c = code.toUpperCase()
  if (c.includes('PERMISSION_DENIED')) return null
  if (/WINDOW_(GUARD_FAILED|ACTIVATE_FAILED|RECT_UNAVAILABLE|NOT_FOUND)/.test(c)) return 'find_window_gone'
  if (c.includes('TEMPLATE_NO_DETAIL')) return 'find_template_no_detail'
  if (c.includes('TEMPLATE_UNREADABLE')) return 'find_template_unreadable'
  if (c.includes('TEMPLATE_TOO_LARGE')) return 'find_template_too_large'
  if (/TEMPLATE_NOT_FOUND|TEMPLATE_REF_INVALID|TARGET_SPEC_MISSING/.test(c)) return 'find_template_missing'
  if (/LOCATE_(LOW_CONF|FAILED|COLOR_MISMATCH)|MAX_RETRY_EXCEEDED/.test(c)) return 'find_not_found'
  return 'find_failed'
}

export const ANALYTICS_SKILL: Record<Skill, string> = { 'auto-click': 'auto_click', record: 'record', 'find-click': 'find_click' }
export const ACTION_ERROR_PHRASES = [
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

export const round2 = (value: number) => Math.round(value * 100) / 100
export const trimmed = (value: unknown) => (typeof value === 'string' ? value.trim() : '')
export const isAbsolutePath = (path: string) => /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('/') || path.startsWith('\\\\')

export function templateSetsOf(config: AppConfig | null | undefined): TemplateSet[] {
  const sets = config?.behavior?.templateSets
  return Array.isArray(sets) ? (JSON.parse(JSON.stringify(sets)) as TemplateSet[]) : []
}

export function activeRefOf(config: AppConfig | null | undefined): string {
  return trimmed(config?.behavior?.modeState?.dynamicTrack?.activeTemplateRef)
}

export function variantIn(sets: TemplateSet[], ref: string): TemplateVariant | undefined {
  if (!ref) return undefined
  const set = sets.find((candidate) => candidate.id === TEMPLATE_SET_ID)
  return set?.variants?.find((variant) => variant.templateRef === ref)
}

export function dynamicTrack(activeTemplateRef: string | null) {
  return { modeState: { dynamicTrack: { templateSetId: TEMPLATE_SET_ID, activeTemplateRef } } }
}
