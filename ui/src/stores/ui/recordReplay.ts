// The record skill: starting a recording or a replay of the chosen one, and stopping either.

import type { Trigger } from './model'
import type { createPermissions } from './permissions'
import type { createRuns } from './runs'
import type { UiState } from './state'

export function createRecordReplay(
  s: UiState,
  runs: ReturnType<typeof createRuns>,
  permissions: ReturnType<typeof createPermissions>,
) {
  const { recording, phase, showReplaySettings, lastMainActionTrigger, replaySettings } = s
  const { beginRun } = runs
  const { ensurePermissionsFor, setActionError } = permissions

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

  return { startRecordingRun, startNewRecording, startReplay, stopRecordingOrReplay }
}
