// Usage runs: one run is open at a time, from a start the user made to the end the back end
// reports; each is told to usage analytics as its start and its end.

import { trackUsage } from '../../composables/analytics'
import { readStorage, writeStorage } from '../../composables/storage'
import { RUN_SEQ_KEY, type AnalyticsRun, type EndReason, type RunType } from './model'

export function createRuns() {
  let openRun: AnalyticsRun | null = null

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

  return { beginRun, endRun, openRunType: (): RunType | null => openRun?.run_type ?? null }
}
