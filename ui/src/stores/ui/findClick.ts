// The find-and-click skill's runs: starting one (with runtime tracking switched on for it and
// restored after), stopping it, and the runtime's first and last events, which tell the run
// shown as running apart from runs the user already stopped.

import * as bridge from '../../bridge'
import { commandErrorCode } from '../../bridge'
import { buildTaskInput } from '../recording'
import { TASK_INPUT, dynamicTrack, endReasonFor, findFailureError, type Trigger } from './model'
import type { createPermissions } from './permissions'
import type { createRuns } from './runs'
import type { UiState } from './state'

export function createFindClick(
  s: UiState,
  runs: ReturnType<typeof createRuns>,
  permissions: ReturnType<typeof createPermissions>,
) {
  const {
    activeSkill,
    phase,
    mainActionBusy,
    findTargets,
    lastActionError,
    actionErrorVersion,
    armedOrIdle,
    lastTargetRef,
  } = s
  const { beginRun, endRun, openRunType } = runs
  const { ensurePermissionsFor, raiseAccessibilityHint, raiseScreenRecordingHint, setActionError } = permissions
  let savedTrackingEnabled: boolean | null = null
  // The find run shown as running: its run id once its first trace event arrived, and the
  // ids of runs the user stopped, whose late results must not end a newer run.
  let findRunId: number | null = null
  const stoppedFindRuns = new Set<number>()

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
    if (openRunType() === 'find_click') {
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

  return {
    enableTrackingForRun,
    restoreTracking,
    startFindClick,
    forgetFindRun,
    stopFindClick,
    onRuntimeInvoke,
    onRuntimeResult,
  }
}
