// The main window's memory of the back end's trace events: a bounded log of the latest
// events, the runtime state folded from the runtime events, and the events of the three most
// recent runs, kept in browser storage so that they survive a restart.
//
// Runs are keyed by session and run id ("{session}:{run}"): run ids start again at 1 in every
// process and template captures count their own runs from 1, so a bare run id would file
// unrelated runs together.

import { defineStore } from 'pinia'
import { computed, ref, shallowRef, triggerRef } from 'vue'
import { readStorageJson, writeStorage } from '../composables/storage'
import type { TraceEvent } from '../types/backend'

export const TRACE_RUNS_KEY = 'pavro-trace-runs'
export const MAX_KEPT_RUNS = 3
// The log keeps the latest events only; the runtime state does not depend on what it drops.
export const MAX_LOG_EVENTS = 1000
// A kept run holds its first event (which dates it) and its latest ones.
export const MAX_RUN_EVENTS = 400

export type RuntimeStatus = 'Idle' | 'Running' | 'Completed' | 'Aborted' | 'Failed'

export interface RuntimeState {
  status: RuntimeStatus
  retry_count: number
  run_id?: number
  current_step?: string | null
  stop_reason?: string
  summary?: string
  logs: TraceEvent[]
}

type RunFold = Omit<RuntimeState, 'logs'>

const RESULT_STATUSES = new Set(['Completed', 'Aborted', 'Failed'])

function payloadOf(event: TraceEvent): Record<string, unknown> {
  const payload = event.payload
  return payload && typeof payload === 'object' && !Array.isArray(payload) ? (payload as Record<string, unknown>) : {}
}

export function runKeyOf(event: TraceEvent): string {
  return `${event.session_id ?? ''}:${String(event.run_id)}`
}

function templateKeyOfEvent(event: TraceEvent): string | null {
  if (event.event !== 'runtime.invoke') return null
  const id = payloadOf(event).template_id
  return typeof id === 'string' && id.trim() !== '' ? `template:${id.trim()}` : null
}

function templateKeyOfRun(events: TraceEvent[]): string | null {
  for (const event of events) {
    const key = templateKeyOfEvent(event)
    if (key) return key
  }
  return null
}

function runTime(key: string, events: TraceEvent[]): number {
  const first = events[0]
  const ms = first && typeof first.ts === 'string' ? Date.parse(first.ts) : NaN
  if (Number.isFinite(ms)) return ms
  const fromKey = Number(key)
  return Number.isFinite(fromKey) ? fromKey : 0
}

// Keeps the three newest runs (by the time of their first event); drops members that are
// not lists.
export function trimRuns(runs: Record<string, unknown>): Record<string, TraceEvent[]> {
  const lists = Object.entries(runs).filter((entry): entry is [string, TraceEvent[]] => Array.isArray(entry[1]))
  if (lists.length <= MAX_KEPT_RUNS) return Object.fromEntries(lists)
  const kept = new Set(
    lists
      .map(([key, events], index) => ({ key, time: runTime(key, events), index }))
      .sort((a, b) => b.time - a.time || a.index - b.index)
      .slice(0, MAX_KEPT_RUNS)
      .map((entry) => entry.key),
  )
  return Object.fromEntries(lists.filter(([key]) => kept.has(key)))
}

function loadRuns(): Record<string, TraceEvent[]> {
  const parsed = readStorageJson(TRACE_RUNS_KEY)
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {}
  return trimRuns(parsed as Record<string, unknown>)
}

function idleFold(): RunFold {
  return { status: 'Idle', retry_count: 0 }
}

function foldRuntimeEvent(state: RunFold, event: TraceEvent): RunFold {
  switch (event.event) {
    case 'runtime.invoke':
      return { status: 'Running', retry_count: 0, run_id: event.run_id }
    case 'runtime.step': {
      const retry = Number(payloadOf(event).retry_count ?? 0)
      return { ...state, current_step: event.step_id ?? null, retry_count: Number.isFinite(retry) ? retry : 0 }
    }
    case 'runtime.result': {
      const payload = payloadOf(event)
      if (typeof payload.status !== 'string' || !RESULT_STATUSES.has(payload.status)) return state
      const next: RunFold = { ...state, status: payload.status as RuntimeStatus }
      if (typeof payload.stop_reason === 'string') next.stop_reason = payload.stop_reason
      if (typeof payload.summary === 'string') next.summary = payload.summary
      return next
    }
    default:
      return state
  }
}

export const useTraceStore = defineStore('trace', () => {
  // Shallow: the events are kept as they arrived and never change, so only the lists are
  // watched.
  const logs = shallowRef<TraceEvent[]>([])
  const runs = shallowRef<Record<string, TraceEvent[]>>(loadRuns())
  const runKeyMap = ref<Record<string, string>>({})
  const fold = shallowRef<RunFold>(idleFold())

  const runtimeState = computed<RuntimeState>(() => ({ ...fold.value, logs: logs.value }))

  function appendToLog(event: TraceEvent) {
    const list = logs.value
    list.push(event)
    if (list.length > MAX_LOG_EVENTS) list.splice(0, list.length - MAX_LOG_EVENTS)
    triggerRef(logs)
  }

  function addTraceEvent(event: TraceEvent, options: { persist?: boolean } = {}) {
    appendToLog(event)
    if (typeof event.event === 'string' && event.event.startsWith('runtime.')) fold.value = foldRuntimeEvent(fold.value, event)
    if (options.persist === false) return

    const ownKey = runKeyOf(event)
    let key: string | undefined = runKeyMap.value[ownKey]
    const next = { ...runs.value }
    if (key === undefined && event.event === 'runtime.invoke') {
      const template = templateKeyOfEvent(event)
      key = ownKey
      if (template) {
        const earlier = Object.entries(next).find(([, list]) => Array.isArray(list) && templateKeyOfRun(list) === template)
        if (earlier) key = earlier[0]
      }
      runKeyMap.value[ownKey] = key
      if (Array.isArray(next[key])) next[key] = []
    }
    key ??= ownKey

    const list = Array.isArray(next[key]) ? [...next[key]] : []
    list.push(event)
    if (list.length > MAX_RUN_EVENTS) list.splice(1, list.length - MAX_RUN_EVENTS)
    next[key] = list

    if (event.event === 'runtime.result') delete runKeyMap.value[ownKey]
    runs.value = trimRuns(next)
    if (event.event === 'runtime.result' && !writeStorage(TRACE_RUNS_KEY, JSON.stringify(runs.value))) {
      console.warn('save trace runs failed')
    }
  }

  function clearLogs() {
    logs.value = []
    fold.value = idleFold()
  }

  return { logs, runs, runKeyMap, runtimeState, addTraceEvent, clearLogs }
})
