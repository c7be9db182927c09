// The rules of the auto-click settings dialog: the speed slider's scale, the interval that is
// in use, what a save writes and how a failed save is told to the user.
import { HOST_UNREACHABLE } from '../bridge'
import type { ConfigPatch } from '../types/backend'

export type ClickButton = 'left' | 'middle' | 'right'

export const MIN_INTERVAL_MS = 20
export const MAX_SLIDER_INTERVAL_MS = 3000
export const DEFAULT_INTERVAL_MS = 100
// How long the speed slider must rest before its interval is saved.
export const SLIDER_SAVE_DELAY_MS = 160

const SPAN = MAX_SLIDER_INTERVAL_MS - MIN_INTERVAL_MS

const holdOnSlider = (ms: number) => Math.min(MAX_SLIDER_INTERVAL_MS, Math.max(MIN_INTERVAL_MS, ms))
const finiteOr = (value: unknown, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback

// Slider position 0..100 (100 fastest) for an interval.
export function positionFromInterval(intervalMs: number): number {
  const interval = holdOnSlider(finiteOr(intervalMs, DEFAULT_INTERVAL_MS))
  return Math.round(((MAX_SLIDER_INTERVAL_MS - interval) * 100) / SPAN)
}

// Interval for a slider position.
export function intervalFromPosition(position: number): number {
  return holdOnSlider(MAX_SLIDER_INTERVAL_MS - Math.round((finiteOr(position, 0) * SPAN) / 100))
}

// A typed interval as it is used: a whole number of at least the floor (nothing typed gives
// the floor).
export function normalizeCustomInterval(value: unknown): number {
  const number = typeof value === 'string' && value.trim() !== '' ? Number(value) : value
  return Math.max(MIN_INTERVAL_MS, Math.round(finiteOr(number, MIN_INTERVAL_MS)))
}

export function effectiveInterval(state: { customMode: boolean; sliderInterval: number; customInterval: number }): number {
  return state.customMode
    ? normalizeCustomInterval(state.customInterval)
    : holdOnSlider(Math.round(finiteOr(state.sliderInterval, DEFAULT_INTERVAL_MS)))
}

// Clicks per second with one decimal.
export function clicksPerSecond(intervalMs: number): string {
  return (1000 / intervalMs).toFixed(1)
}

// The values a load takes from the settings.
export function loadedValues(behavior: { intervalMs?: unknown; clickButton?: unknown } | null | undefined) {
  const interval = Math.max(MIN_INTERVAL_MS, finiteOr(behavior?.intervalMs, DEFAULT_INTERVAL_MS))
  const button = behavior?.clickButton
  return {
    sliderInterval: Math.min(interval, MAX_SLIDER_INTERVAL_MS),
    customInterval: interval,
    button: (button === 'middle' || button === 'right' ? button : 'left') as ClickButton,
  }
}

// What a save sends. The maximum run duration is left out, so a limit the user set elsewhere
// is kept.
export function savePatch(intervalMs: number, button: ClickButton): ConfigPatch {
  return {
    behavior: {
      intervalMs,
      clickButton: button,
      strategy: { id: 'fixed_interval', params: { intervalMs } },
    },
  }
}

// The message shown for a failed save.
export function saveErrorMessageKey(error: unknown): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : JSON.stringify(error ?? '')
  if (/RateLimitExceeded|below safety floor/i.test(text)) return 'errors.rateLimit'
  if (text === HOST_UNREACHABLE) return 'newMode.autoClick.saveUnreachable'
  return 'newMode.autoClick.saveFailed'
}
