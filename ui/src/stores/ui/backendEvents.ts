// What the back end reports of runs: the results of recordings and replays, the runs it
// stopped itself ("run-state") and the runs still going on when a page (re)loads.

import { trackUsage } from '../../composables/analytics'
import { writeStorage } from '../../composables/storage'
import type { RunState, RunStateEvent } from '../../types/backend'
import type { createAutoClick } from './autoClick'
import type { createFindClick } from './findClick'
import { SKILL_KEY, endReasonFor, type Skill } from './model'
import type { createRuns } from './runs'
import type { UiState } from './state'

export function createBackendEvents(
  s: UiState,
  runs: ReturnType<typeof createRuns>,
  autoClick: ReturnType<typeof createAutoClick>,
  findClick: ReturnType<typeof createFindClick>,
) {
  const {
    recording,
    activeSkill,
    phase,
    skillMenuOpen,
    hasTarget,
    findTargets,
    needsScreenRecordingPermission,
    needsAccessibilityPermission,
    armedOrIdle,
  } = s
  const { endRun, openRunType } = runs
  const { startClickStatusWatch, autoClickEnded } = autoClick
  const { forgetFindRun, restoreTracking } = findClick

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
    if (openRunType() === 'record') {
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
    if (openRunType() === 'replay') {
      endRun({
        run_type: 'replay',
        end_reason: endReasonFor(status, typeof payload.stop_reason === 'string' ? payload.stop_reason : null),
      })
    }
    recordSkillFollowsRecorder()
  }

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

  return { onRecordingResult, onReplayResult, applyRunState, onRunState }
}
