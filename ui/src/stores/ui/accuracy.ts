// The find target's accuracy: read from the settings, shown at once when the user changes it,
// and written once it has rested.

import * as bridge from '../../bridge'
import {
  ACCURACY_SAVE_DELAY_MS,
  MAX_ACCURACY,
  MIN_ACCURACY,
  activeRefOf,
  normalizeMatch,
  round2,
  templateSetsOf,
  variantIn,
} from './model'
import type { UiState } from './state'

export function createAccuracy(s: UiState) {
  const { findAccuracy } = s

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

  return { refreshFindAccuracy, flushFindAccuracy, updateFindAccuracy }
}
