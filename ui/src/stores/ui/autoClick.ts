// The auto-click skill: starting and stopping the click run, and following its status while it
// is shown as running, so a run the back end ended by itself is shown ended.

import * as bridge from '../../bridge'
import { commandErrorCode } from '../../bridge'
import type { StatusResponse } from '../../types/backend'
import { CLICK_STATUS_POLL_MS, endReasonFor, type EndReason, type Trigger } from './model'
import type { createPermissions } from './permissions'
import type { createRuns } from './runs'
import type { UiState } from './state'

export function createAutoClick(
  s: UiState,
  runs: ReturnType<typeof createRuns>,
  permissions: ReturnType<typeof createPermissions>,
) {
  const { activeSkill, phase, mainActionBusy } = s
  const { beginRun, endRun } = runs
  const { ensurePermissionsFor, raiseAccessibilityHint, setActionError } = permissions
  let clickStatusTimer: ReturnType<typeof setInterval> | null = null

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

  return { stopClickStatusWatch, startClickStatusWatch, autoClickEnded, startAutoClick, stopAutoClick, onClickStatus }
}
