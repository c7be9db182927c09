// The trace store under a steady stream of trace events, in real time: 200 events per second
// for 30 seconds (a tracking run's steps and tool events, one run ending every 10 seconds),
// with the runtime state read after every event as the interface reads it. Reports the time
// one event takes (median, p99, max) and the heap after a full collection every 5 seconds;
// flat memory means the heap at the end is where it was once the log had filled.
//
//   bench/ui/run [--rate N] [--seconds N]
import { createPinia, setActivePinia } from '../../ui/node_modules/pinia'
import { useTraceStore } from '../../ui/src/stores/trace'
import type { TraceEvent } from '../../ui/src/types/backend'

const arg = (name: string, fallback: number) => {
  const at = process.argv.indexOf(`--${name}`)
  const value = at >= 0 ? Number(process.argv[at + 1]) : NaN
  return Number.isFinite(value) && value > 0 ? value : fallback
}
const rate = arg('rate', 200)
const seconds = arg('seconds', 30)
const runSeconds = 10

// A browser storage in memory, so that the store's writes at the end of each run are paid.
const items = new Map<string, string>()
;(globalThis as Record<string, unknown>).localStorage = {
  getItem: (key: string) => items.get(key) ?? null,
  setItem: (key: string, value: string) => void items.set(key, String(value)),
  removeItem: (key: string) => void items.delete(key),
}

const gc = (globalThis as { gc?: () => void }).gc
const heapMb = () => {
  gc?.()
  return process.memoryUsage().heapUsed / (1024 * 1024)
}

setActivePinia(createPinia())
const trace = useTraceStore()

let sent = 0
let run = 0
let step = 0
function nextEvent(elapsedMs: number): TraceEvent {
  const runIndex = Math.floor(elapsedMs / (runSeconds * 1000)) + 1
  const base = { ts: new Date().toISOString(), session_id: 'rt-bench', severity: 'info' }
  if (runIndex !== run) {
    run = runIndex
    step = 0
    return { ...base, run_id: run, event: 'runtime.invoke', step_id: null, payload: { template_id: `set-${run % 4}` } }
  }
  step += 1
  const kind = ['runtime.step', 'tool.invoke', 'tool.result', 'decision.single.result'][step % 4]
  const payload =
    kind === 'runtime.step'
      ? { step: 'locate', phase: 'attempt', attempt: step, retry_count: step % 3, fallback_stage: 0 }
      : { tool: 'locate_target', ok: true, latency_ms: 12.5, score: 0.91, x: 640 + (step % 50), y: 360 }
  return { ...base, run_id: run, event: kind, step_id: `S${step}`, payload }
}

function endRunEvent(): TraceEvent {
  return {
    ts: new Date().toISOString(),
    run_id: run,
    session_id: 'rt-bench',
    event: 'runtime.result',
    step_id: null,
    payload: { status: 'Completed', stop_reason: null, latency_ms: 900, attempts: step },
    severity: 'info',
  }
}

const durations: number[] = []
const heap: Array<[number, number]> = [[0, heapMb()]]
const start = performance.now()
const periodMs = 1000 / rate
let nextSample = 5000

await new Promise<void>((done) => {
  const tick = () => {
    const elapsed = performance.now() - start
    // Catch up on every event whose time has come, as a burst of messages would arrive.
    while (sent * periodMs <= elapsed && sent < rate * seconds) {
      const t = sent * periodMs
      const before = run
      const event = nextEvent(t)
      if (event.event === 'runtime.invoke' && before !== 0) {
        const t0 = performance.now()
        trace.addTraceEvent(endRunEvent())
        void trace.runtimeState.status
        durations.push(performance.now() - t0)
      }
      const t0 = performance.now()
      trace.addTraceEvent(event)
      void trace.runtimeState.status
      durations.push(performance.now() - t0)
      sent += 1
    }
    if (elapsed >= nextSample) {
      heap.push([Math.round(elapsed / 1000), heapMb()])
      nextSample += 5000
    }
    if (sent >= rate * seconds) done()
    else setTimeout(tick, Math.max(0, sent * periodMs - (performance.now() - start)))
  }
  tick()
})

const endSecond = Math.round((performance.now() - start) / 1000)
if (heap[heap.length - 1][0] !== endSecond) heap.push([endSecond, heapMb()])
durations.sort((a, b) => a - b)
const at = (q: number) => durations[Math.min(durations.length - 1, Math.floor(q * durations.length))]
const filled = heap.find(([s]) => s >= 10) ?? heap[heap.length - 1]
const last = heap[heap.length - 1]
console.log(`trace store: ${sent} events at ${rate}/s over ${seconds} s (${Math.round((performance.now() - start) / 100) / 10} s wall)`)
console.log(
  `per event (add + runtime state): median_ms=${at(0.5).toFixed(4)} p99_ms=${at(0.99).toFixed(4)} max_ms=${durations[durations.length - 1].toFixed(3)}`,
)
console.log(`heap_mb (after gc${gc ? '' : ' unavailable'}): ${heap.map(([s, mb]) => `${s}s=${mb.toFixed(2)}`).join(' ')}`)
console.log(`heap_growth_mb from ${filled[0]}s to ${last[0]}s: ${(last[1] - filled[1]).toFixed(2)}`)
console.log(
  `kept: logs=${trace.logs.length} runs=${Object.keys(trace.runs).length} largest_run=${Math.max(...Object.values(trace.runs).map((l) => l.length))} stored_kb=${((items.get('pavro-trace-runs')?.length ?? 0) / 1024).toFixed(1)}`,
)
