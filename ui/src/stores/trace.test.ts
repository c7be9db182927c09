import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import type { TraceEvent } from '../types/backend'
import { MAX_LOG_EVENTS, MAX_RUN_EVENTS, TRACE_RUNS_KEY, useTraceStore } from './trace'

let clock = 0
function ev(event: string, run_id: number, payload: unknown = {}, extra: Partial<TraceEvent> = {}): TraceEvent {
  clock += 1000
  return {
    ts: new Date(Date.UTC(2026, 0, 1) + clock).toISOString(),
    run_id,
    session_id: 'rt-a',
    event,
    step_id: null,
    payload,
    severity: 'info',
    ...extra,
  }
}

const invoke = (run: number, template = 'set-1', session = 'rt-a') =>
  ev('runtime.invoke', run, { template_id: template }, { session_id: session })
const result = (run: number, status = 'Completed', session = 'rt-a') =>
  ev('runtime.result', run, { status, stop_reason: null }, { session_id: session })

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})

function storedKeys(): string[] {
  return Object.keys(JSON.parse(localStorage.getItem(TRACE_RUNS_KEY) ?? '{}'))
}

describe('runtime state', () => {
  it('is idle before any run and folds invoke, step and result', () => {
    const trace = useTraceStore()
    expect(trace.runtimeState).toEqual({ status: 'Idle', retry_count: 0, logs: [] })
    trace.addTraceEvent(invoke(1))
    trace.addTraceEvent(ev('runtime.step', 1, { retry_count: 2 }, { step_id: 'S1' }))
    expect(trace.runtimeState).toMatchObject({ status: 'Running', run_id: 1, current_step: 'S1', retry_count: 2 })
    trace.addTraceEvent(ev('runtime.result', 1, { status: 'Retried' }))
    expect(trace.runtimeState.status).toBe('Running')
    trace.addTraceEvent(ev('runtime.result', 1, { status: 'Failed', stop_reason: 'max_retry_exceeded' }))
    expect(trace.runtimeState).toMatchObject({ status: 'Failed', current_step: 'S1', retry_count: 2, stop_reason: 'max_retry_exceeded' })
    expect(trace.runtimeState).not.toHaveProperty('summary')
    trace.clearLogs()
    expect(trace.runtimeState).toEqual({ status: 'Idle', retry_count: 0, logs: [] })
  })

  it('keeps the latest events in a bounded log without losing the state of the current run', () => {
    const trace = useTraceStore()
    trace.addTraceEvent(invoke(1))
    for (let i = 0; i < MAX_LOG_EVENTS + 50; i++) trace.addTraceEvent(ev('tool.invoke', 1), { persist: i % 2 === 0 })
    expect(trace.logs).toHaveLength(MAX_LOG_EVENTS)
    expect(trace.runtimeState.status).toBe('Running')
    const [key] = Object.keys(trace.runs)
    expect(trace.runs[key]).toHaveLength(MAX_RUN_EVENTS)
    expect(trace.runs[key][0].event).toBe('runtime.invoke')
  })
})

describe('kept runs', () => {
  it('are keyed by session and run id, so runs of another process or a capture with the same id stay apart', () => {
    localStorage.setItem(TRACE_RUNS_KEY, JSON.stringify({ 'rt-old:1': [invoke(1, 'set-old', 'rt-old'), result(1, 'Completed', 'rt-old')] }))
    const trace = useTraceStore()
    trace.addTraceEvent(ev('tool.invoke', 1, {}, { session_id: 'capture-1' }))
    trace.addTraceEvent(invoke(1, 'set-new'))
    trace.addTraceEvent(result(1))
    expect(Object.keys(trace.runs)).toEqual(['rt-old:1', 'capture-1:1', 'rt-a:1'])
    expect(trace.runs['rt-old:1']).toHaveLength(2)
    expect(storedKeys()).toEqual(['rt-old:1', 'capture-1:1', 'rt-a:1'])
  })

  it('a new run of the same find target takes over the earlier run of that target', () => {
    const trace = useTraceStore()
    trace.addTraceEvent(invoke(1))
    trace.addTraceEvent(result(1))
    trace.addTraceEvent(invoke(2))
    expect(trace.runKeyMap).toEqual({ 'rt-a:2': 'rt-a:1' })
    expect(trace.runs['rt-a:1'].map((e) => e.run_id)).toEqual([2])
    trace.addTraceEvent(result(2))
    expect(trace.runKeyMap).toEqual({})
    expect(Object.keys(trace.runs)).toEqual(['rt-a:1'])
  })

  it('keep the three newest runs and write storage only when a run ends', () => {
    const trace = useTraceStore()
    for (const run of [1, 2, 3]) {
      trace.addTraceEvent(invoke(run, `set-${run}`))
      trace.addTraceEvent(result(run))
    }
    trace.addTraceEvent(invoke(4, 'set-4'))
    expect(Object.keys(trace.runs)).toEqual(['rt-a:2', 'rt-a:3', 'rt-a:4'])
    expect(storedKeys()).toEqual(['rt-a:1', 'rt-a:2', 'rt-a:3'])
    trace.addTraceEvent(result(4))
    expect(storedKeys()).toEqual(['rt-a:2', 'rt-a:3', 'rt-a:4'])
  })

  it.each<[string, string, string[]]>([
    ['an array', '[1,2]', []],
    ['null', 'null', []],
    ['not JSON', '{', []],
    ['a member that is not a list', '{"a:5": [], "x": 3}', ['a:5']],
  ])('load %s as %j', (_name, text, keys) => {
    localStorage.setItem(TRACE_RUNS_KEY, text)
    expect(Object.keys(useTraceStore().runs)).toEqual(keys)
  })
})
