import { describe, expect, it, vi } from 'vitest'
import { routeTraceEvent, type TraceTargets } from './traceRouting'

function targets(tooShort = false) {
  const calls: string[] = []
  const log = (name: string) => (...args: unknown[]) => {
    calls.push(`${name} ${JSON.stringify(args)}`)
    return !tooShort
  }
  const to = {
    trace: { addTraceEvent: (e: { event?: string }) => calls.push(`trace ${e.event}`) },
    recording: {
      applyRecordingStart: log('start'),
      appendTraceEvent: log('append'),
      applyRecordingResult: log('result'),
      applyReplayResult: log('replayResult'),
    },
    ui: { onRecordingResult: log('ui.recording'), onReplayResult: log('ui.replay'), onRuntimeResult: log('ui.runtime'), onRuntimeInvoke: log('ui.invoke') },
    warnTooShort: () => calls.push('toast tooShort'),
  }
  return { to: to as unknown as TraceTargets, calls }
}

describe('trace-event routing', () => {
  it.each([
    // event, payload -> calls
    [{ event: 'recording.replay_step', payload: { event_type: 'mouse.move', status: 'ok' } }, []],
    [{ event: 'recording.replay_step', payload: { event_type: 'mouse.move', status: 'failed' } }, ['trace recording.replay_step']],
    [{ event: 'recording.replay_step', payload: { event_type: 'mouse.down', status: 'ok' } }, ['trace recording.replay_step']],
    [{ event: 'recording.event', payload: { session_id: 's1', event: { kind: 'k' } } }, ['append ["s1",{"kind":"k"}]']],
    [{ event: 'recording.event', payload: { session_id: 's1' } }, []],
    [{ event: 'recording.replay_result', payload: { session_id: 's1', status: 'completed' } },
      ['trace recording.replay_result', 'replayResult ["s1"]', 'ui.replay [{"session_id":"s1","status":"completed"}]']],
    [{ event: 'runtime.result', run_id: 4, payload: { status: 'Completed' } }, ['trace runtime.result', 'ui.runtime [{"status":"Completed"},4]']],
    [{ event: 'runtime.invoke', run_id: 4 }, ['trace runtime.invoke', 'ui.invoke [4]']],
    [{ event: 'tool.result', payload: {} }, ['trace tool.result']],
    [{ payload: {} }, ['trace undefined']],
    [null, []],
  ])('%j', (event, expected) => {
    const { to, calls } = targets()
    routeTraceEvent(event, to)
    expect(calls).toEqual(expected)
  })

  it('fills a recording start with defaults', () => {
    const { to, calls } = targets()
    vi.useFakeTimers({ now: new Date('2026-01-02T03:04:05Z') })
    routeTraceEvent({ event: 'recording.start', payload: { session_id: 's9', target_pid: 'x', target_hwnd: 7 } }, to)
    vi.useRealTimers()
    expect(calls).toEqual([
      'trace recording.start',
      'start [{"sessionId":"s9","runId":0,"startedAt":"2026-01-02T03:04:05.000Z","windowRectStart":null,"windowLabel":null,"targetHwnd":7,"targetPid":null}]',
    ])
  })

  it('shows the too-short warning and still ends the run when a recording has no usable steps', () => {
    const { to, calls } = targets(true)
    routeTraceEvent({ event: 'recording.result', payload: { session_id: 's2', events_count: 0 } }, to)
    expect(calls).toEqual([
      'trace recording.result',
      'result [{"sessionId":"s2","runId":0,"status":"completed","stopReason":"","eventsCount":0,"durationMs":0,"endedAt":""}]',
      'toast tooShort',
      'ui.recording [{"session_id":"s2","events_count":0}]',
    ])
  })
})
