// Routes one "trace-event" of the back end to the stores by its name.
import type { TraceEvent } from '../types/backend'

type Payload = Record<string, unknown>

export interface TraceTargets {
  trace: { addTraceEvent(event: TraceEvent): void }
  recording: {
    applyRecordingStart(start: {
      sessionId: string
      runId: number
      startedAt: string
      windowRectStart: never | null
      windowLabel: string | null
      targetHwnd: number | null
      targetPid: number | null
    }): void
    appendTraceEvent(sessionId: string, event: never): void
    applyRecordingResult(result: never): boolean
    applyReplayResult(sessionId: string): void
  }
  ui: {
    onRecordingResult(payload: Payload): void
    onReplayResult(payload: Payload): void
    onRuntimeResult(payload: Payload, runId?: number): void
    onRuntimeInvoke?(runId?: number): void
  }
  warnTooShort(): void
}

const text = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback)
const num = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback)
const numOrNull = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null)

export function routeTraceEvent(raw: unknown, to: TraceTargets) {
  if (!raw || typeof raw !== 'object') return
  const event = raw as TraceEvent
  const name = typeof event.event === 'string' ? event.event : ''
  const q: Payload = event.payload && typeof event.payload === 'object' ? (event.payload as Payload) : {}
  const sessionId = typeof q.session_id === 'string' ? q.session_id : null

  switch (name) {
    case 'recording.start':
      to.trace.addTraceEvent(event)
      if (sessionId !== null)
        to.recording.applyRecordingStart({
          sessionId,
          runId: num(q.run_id, 0),
          startedAt: text(q.started_at, new Date().toISOString()),
          windowRectStart: (q.window_rect_start ?? null) as never,
          windowLabel: typeof q.window_label === 'string' ? q.window_label : null,
          targetHwnd: numOrNull(q.target_hwnd),
          targetPid: numOrNull(q.target_pid),
        })
      return
    case 'recording.event':
      if (sessionId !== null && q.event !== undefined && q.event !== null)
        to.recording.appendTraceEvent(sessionId, q.event as never)
      return
    case 'recording.result':
      to.trace.addTraceEvent(event)
      if (sessionId !== null) {
        const result = {
          sessionId,
          runId: num(q.run_id, 0),
          status: text(q.status, 'completed'),
          stopReason: text(q.stop_reason, ''),
          eventsCount: num(q.events_count, 0),
          durationMs: num(q.duration_ms, 0),
          endedAt: text(q.ended_at, ''),
        }
        if (to.recording.applyRecordingResult(result as never) === false) to.warnTooShort()
        to.ui.onRecordingResult(q)
      }
      return
    case 'recording.replay_step':
      if (q.event_type === 'mouse.move' && q.status !== 'failed') return
      to.trace.addTraceEvent(event)
      return
    case 'recording.replay_result':
      to.trace.addTraceEvent(event)
      if (sessionId !== null) {
        to.recording.applyReplayResult(sessionId)
        to.ui.onReplayResult(q)
      }
      return
    default:
      to.trace.addTraceEvent(event)
      if (name === 'runtime.invoke') to.ui.onRuntimeInvoke?.(event.run_id)
      if (name === 'runtime.result') to.ui.onRuntimeResult(q, event.run_id)
  }
}
