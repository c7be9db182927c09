// The interface's side of recording and replay. The back end records into a session and
// forgets it when the recording ends; this store keeps the recordings (at most five, with
// their events) in browser storage, numbers them, sends them back for replay and holds the
// interface's view of the recorder: "Idle", "Recording" or "Replaying".

import { defineStore } from 'pinia'
import { ref, toRaw } from 'vue'
import * as bridge from '../bridge'
import { hasStorageKey, readStorage, readStorageJson, removeStorage, writeStorage } from '../composables/storage'
import type {
  RecordedEvent,
  RecordingReplayRequest,
  RecordingResult,
  RecordingSession,
  RecordingWindowRect,
  StartRecordingOptions,
} from '../types/backend'

export const SESSIONS_KEY = 'pavro-recording-sessions'
export const ORDER_SEQ_KEY = 'pavro-recording-order-seq'
export const MAX_RECORDINGS = 5
export const MAX_REPLAY_COUNT = 9999
export const DEFAULT_TASK_INPUT = 'default runtime task'

// Message key of the warning shown when the kept recordings could not be written.
export const SAVE_FAILED_MESSAGE = 'recording.guard.saveFailed'

export type RecorderStatus = 'Idle' | 'Recording' | 'Replaying'

// A recording as the store keeps it: the back end's session and what the store learnt of it.
export interface StoredRecording extends RecordingSession {
  missingStart: boolean
  stopReason: string | null
  errorCode: string | null
  eventsCount: number | null
  hookKeyboardEvents: number | null
  hookMouseEvents: number | null
  order: number | null
}

export interface RecordingStart {
  sessionId: string
  runId?: number
  startedAt?: string | null
  windowRectStart?: RecordingWindowRect | null
  windowLabel?: string | null
  targetHwnd?: number | null
  targetPid?: number | null
}

export interface AppliedResult {
  sessionId: string
  events?: RecordedEvent[]
  eventsCount?: number | null
  status?: string | null
  endedAt?: string | null
  durationMs?: number | null
  stopReason?: string | null
  errorCode?: string | null
  hookKeyboardEvents?: number | null
  hookMouseEvents?: number | null
}

export interface ReplaySettingsInput {
  mode?: 'fixed' | 'loop'
  count?: number
}

// The text a find-and-click start sends as its task input.
export function buildTaskInput(_target?: unknown, _options?: unknown, text?: string | null): string {
  return typeof text === 'string' && text !== '' ? text : DEFAULT_TASK_INPUT
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value)
const numberOrNull = (value: unknown) => (isNumber(value) ? value : null)
const nowIso = () => new Date().toISOString()

function newRecord(sessionId: string, startedAt = nowIso(), missingStart = false): StoredRecording {
  return {
    sessionId,
    runId: 0,
    status: 'recording',
    startedAt,
    endedAt: null,
    durationMs: null,
    events: [],
    targetHwnd: null,
    targetPid: null,
    windowRectStart: null,
    windowLabel: null,
    missingStart,
    stopReason: null,
    errorCode: null,
    eventsCount: null,
    hookKeyboardEvents: null,
    hookMouseEvents: null,
    order: null,
  }
}

// Two recorded events are the same when these members read the same (absent and null read
// as nothing). Compared member by member: it runs on every event of a live recording, which
// must not leave garbage behind at 100 events a second.
const sameText = (a: unknown, b: unknown) =>
  a === b || ((a ?? '') === '' ? (b ?? '') === '' : (b ?? '') !== '' && String(a) === String(b))
export function sameEvent(a: RecordedEvent, b: RecordedEvent): boolean {
  const p = a.coords ?? {}
  const q = b.coords ?? {}
  return (
    sameText(a.timeMs, b.timeMs) &&
    sameText(a.eventType, b.eventType) &&
    sameText(a.key, b.key) &&
    sameText(a.code, b.code) &&
    sameText(a.button, b.button) &&
    sameText(p.screenX, q.screenX) &&
    sameText(p.screenY, q.screenY) &&
    sameText(p.windowX, q.windowX) &&
    sameText(p.windowY, q.windowY)
  )
}

// Ascending timeMs; equal times by ts as text. Stable, so equal events keep their order.
export function sortEvents(events: RecordedEvent[]): RecordedEvent[] {
  const time = (event: RecordedEvent) => (isNumber(event.timeMs) ? event.timeMs : 0)
  const ts = (event: RecordedEvent) => (typeof event.ts === 'string' ? event.ts : '')
  return [...events].sort((a, b) => time(a) - time(b) || (ts(a) < ts(b) ? -1 : ts(a) > ts(b) ? 1 : 0))
}

function startedMs(record: Partial<StoredRecording>): number {
  const ms = typeof record.startedAt === 'string' ? Date.parse(record.startedAt) : NaN
  return Number.isFinite(ms) ? ms : 0
}

function orderRank(record: Partial<StoredRecording>): number {
  return isNumber(record.order) ? record.order : startedMs(record)
}

// The stored next order number; a value that is not a finite number above 0 counts as absent.
function readOrderSeq(): number | null {
  const value = Number(readStorage(ORDER_SEQ_KEY) ?? NaN)
  return Number.isFinite(value) && value > 0 ? value : null
}

function highestOrder(records: Iterable<StoredRecording>): number {
  let highest = 0
  for (const record of records) if (isNumber(record.order) && record.order > highest) highest = record.order
  return highest
}

export const useRecordingStore = defineStore('recording', () => {
  const status = ref<RecorderStatus>('Idle')
  const activeSessionId = ref<string | null>(null)
  const replayingSessionId = ref<string | null>(null)
  const sessionsById = ref<Record<string, StoredRecording>>({})
  // A failed write of the kept recordings: raised until a later write succeeds; the version
  // counts failures so the window can warn once per failure.
  const saveFailed = ref(false)
  const saveFailureVersion = ref(0)

  function keepFive() {
    const records = Object.values(sessionsById.value)
    if (records.length <= MAX_RECORDINGS) return
    const kept = records
      .map((record, index) => ({ record, index }))
      .sort((a, b) => orderRank(b.record) - orderRank(a.record) || a.index - b.index)
      .slice(0, MAX_RECORDINGS)
      .map((entry) => entry.record.sessionId)
    for (const id of Object.keys(sessionsById.value)) if (!kept.includes(id)) delete sessionsById.value[id]
  }

  function save() {
    keepFive()
    if (writeStorage(SESSIONS_KEY, JSON.stringify(sessionsById.value))) {
      saveFailed.value = false
      return
    }
    saveFailed.value = true
    saveFailureVersion.value += 1
    console.warn('save recordings failed')
  }

  function load() {
    const parsed = readStorageJson(SESSIONS_KEY)
    const loaded: Record<string, StoredRecording> = {}
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
        if (!value || typeof value !== 'object' || Array.isArray(value)) continue
        const member = value as Partial<StoredRecording>
        if (!Array.isArray(member.events)) continue
        const sessionId = typeof member.sessionId === 'string' ? member.sessionId : key
        delete loaded[sessionId]
        loaded[sessionId] = { ...newRecord(sessionId, ''), ...member, sessionId } as StoredRecording
      }
    }
    const unnumbered = Object.values(loaded)
      .filter((record) => !isNumber(record.order))
      .sort((a, b) => startedMs(a) - startedMs(b))
    if (unnumbered.length > 0) {
      let next = readOrderSeq() ?? 1
      const highest = highestOrder(Object.values(loaded))
      if (highest > 0 && next <= highest) next = highest + 1
      for (const record of unnumbered) record.order = next++
      writeStorage(ORDER_SEQ_KEY, String(next))
    }
    sessionsById.value = loaded
    save()
  }

  function file(record: StoredRecording) {
    sessionsById.value[record.sessionId] = record
  }

  function recordOf(sessionId: string): StoredRecording | undefined {
    return sessionsById.value[sessionId]
  }

  function forgetOrderSeqWhenEmpty() {
    if (Object.keys(sessionsById.value).length === 0) removeStorage(ORDER_SEQ_KEY)
  }

  function busyWithAnother(sessionId: string) {
    return status.value === 'Recording' && activeSessionId.value !== null && activeSessionId.value !== sessionId
  }

  function applyRecordingStart(start: RecordingStart) {
    if (busyWithAnother(start.sessionId)) return
    const record = { ...(recordOf(start.sessionId) ?? newRecord(start.sessionId)) }
    if (!isNumber(record.order)) {
      const highest = highestOrder(Object.values(sessionsById.value))
      let order = readOrderSeq() ?? highest + 1
      if (order <= highest) order = highest + 1
      record.order = order
      writeStorage(ORDER_SEQ_KEY, String(order + 1))
    }
    if (isNumber(start.runId) && start.runId !== 0) record.runId = start.runId
    if (typeof start.startedAt === 'string' && start.startedAt !== '') record.startedAt = start.startedAt
    if (start.windowRectStart !== undefined && start.windowRectStart !== null) record.windowRectStart = start.windowRectStart
    if (start.windowLabel !== undefined && start.windowLabel !== null) record.windowLabel = start.windowLabel
    if (isNumber(start.targetHwnd)) record.targetHwnd = start.targetHwnd
    if (isNumber(start.targetPid)) record.targetPid = start.targetPid
    record.missingStart = false
    record.status = 'recording'
    file(record)
    status.value = 'Recording'
    activeSessionId.value = start.sessionId
    save()
  }

  // One event of the live recording, appended in place. The live recording stays in memory:
  // it is written to storage when it stops, with the result that carries every event (and
  // was written at its start), so a long recording costs one append per event, not a copy
  // and a rewrite of every kept recording.
  function appendTraceEvent(sessionId: string, event: RecordedEvent) {
    if (busyWithAnother(sessionId)) return
    if (!recordOf(sessionId)) file(newRecord(sessionId, typeof event.ts === 'string' ? event.ts : nowIso(), true))
    const record = toRaw(recordOf(sessionId) as StoredRecording)
    const events = record.events
    const last = events[events.length - 1]
    if (last && sameEvent(last, event)) return
    const hwnd = event.data?.window_hwnd
    const pid = event.data?.window_pid
    if (isNumber(hwnd) && hwnd > 0 && record.targetHwnd !== hwnd) sessionsById.value[sessionId].targetHwnd = hwnd
    if (isNumber(pid) && pid > 0 && record.targetPid !== pid) sessionsById.value[sessionId].targetPid = pid
    events.push(event)
    if (status.value === 'Idle') {
      status.value = 'Recording'
      activeSessionId.value = sessionId
    }
  }

  function endRecordingOf(sessionId: string) {
    if (activeSessionId.value === sessionId || status.value === 'Recording') {
      if (status.value === 'Recording') status.value = 'Idle'
      activeSessionId.value = null
    }
  }

  function applyRecordingResult(result: AppliedResult): boolean {
    const hasEvents = Array.isArray(result.events)
      ? result.events.length > 0
      : isNumber(result.eventsCount) && result.eventsCount > 0
    if (!hasEvents) {
      delete sessionsById.value[result.sessionId]
      endRecordingOf(result.sessionId)
      forgetOrderSeqWhenEmpty()
      save()
      return false
    }
    const existing = recordOf(result.sessionId)
    const record = existing
      ? { ...toRaw(existing) }
      : newRecord(result.sessionId, typeof result.endedAt === 'string' && result.endedAt !== '' ? result.endedAt : nowIso(), true)
    if (Array.isArray(result.events) && result.events.length > 0) record.events = [...result.events]
    if (typeof result.status === 'string') record.status = result.status
    record.endedAt = result.endedAt ?? null
    record.durationMs = numberOrNull(result.durationMs)
    record.stopReason = result.stopReason ?? null
    record.errorCode = result.errorCode ?? null
    record.eventsCount = numberOrNull(result.eventsCount)
    record.hookKeyboardEvents = numberOrNull(result.hookKeyboardEvents)
    record.hookMouseEvents = numberOrNull(result.hookMouseEvents)
    record.events = sortEvents(record.events)
    file(record)
    endRecordingOf(result.sessionId)
    save()
    return true
  }

  async function start(options?: StartRecordingOptions): Promise<RecordingSession | null> {
    if (status.value !== 'Idle') return null
    // Another page may have cleared the kept recordings; a storage that cannot be read, or a
    // collection that could not be written, is not taken for an emptied one.
    if (hasStorageKey(SESSIONS_KEY) === false && !saveFailed.value) {
      sessionsById.value = {}
      activeSessionId.value = null
      replayingSessionId.value = null
      removeStorage(ORDER_SEQ_KEY)
    }
    const session = await bridge.startRecording(options)
    if (session && typeof session.sessionId === 'string') {
      applyRecordingStart({
        sessionId: session.sessionId,
        runId: isNumber(session.runId) ? session.runId : 0,
        startedAt: typeof session.startedAt === 'string' ? session.startedAt : nowIso(),
        windowRectStart: session.windowRectStart ?? null,
        windowLabel: session.windowLabel ?? null,
        targetHwnd: numberOrNull(session.targetHwnd),
        targetPid: numberOrNull(session.targetPid),
      })
    }
    return session
  }

  async function stop(source?: string): Promise<RecordingResult | null> {
    if (status.value !== 'Recording') return null
    const result = await bridge.stopRecording(source)
    if (result && typeof result.sessionId === 'string') {
      applyRecordingResult({ ...result, events: Array.isArray(result.events) ? result.events : undefined })
    }
    return result
  }

  async function pushEvent(event: RecordedEvent) {
    if (status.value !== 'Recording' || !activeSessionId.value) return
    try {
      await bridge.pushRecordingEvent(event)
    } catch (error) {
      console.warn('push recording event failed', error)
    }
  }

  async function startReplay(sessionId: string, settings?: ReplaySettingsInput | null): Promise<StoredRecording> {
    if (status.value !== 'Idle') throw 'recording_not_idle'
    const existing = recordOf(sessionId)
    if (!existing) throw 'recording_not_found'
    const record = { ...existing, events: sortEvents(existing.events) }
    file(record)
    save()
    if (record.events.length === 0) throw 'recording_empty'
    const count = isNumber(settings?.count) ? settings.count : 1
    const request: RecordingReplayRequest = {
      sessionId,
      windowRectStart: record.windowRectStart ?? null,
      windowLabel: record.windowLabel ?? null,
      targetHwnd: record.targetHwnd ?? null,
      targetPid: record.targetPid ?? null,
      replayMode: settings?.mode ?? 'fixed',
      replayCount: Math.min(MAX_REPLAY_COUNT, Math.max(1, count)),
      durationMs: record.durationMs ?? null,
      events: record.events,
    }
    await bridge.startRecordingReplay(request)
    status.value = 'Replaying'
    replayingSessionId.value = sessionId
    return record
  }

  function endReplay() {
    status.value = 'Idle'
    replayingSessionId.value = null
  }

  // Asks the back end to stop the replay. The status returns to "Idle" once the back end
  // stopped it (or has none running); when the stop fails otherwise the replay may still be
  // running, so "Replaying" stays until its "recording.replay_result" arrives. Answers whether
  // the replay is stopped.
  async function stopReplay(source?: string): Promise<boolean> {
    if (status.value !== 'Replaying') return true
    try {
      await bridge.stopRecordingReplay(source)
    } catch (error) {
      if (!String(error).includes('replay not active')) {
        console.warn('stop recording replay failed', error)
        return false
      }
    }
    endReplay()
    return true
  }

  // A recording that runs in the back end while this page did not follow it (the page was
  // loaded again meanwhile): shown as the live recording. Its events arrive with its result.
  function resumeRecording(start: RecordingStart) {
    if (status.value === 'Recording' && activeSessionId.value === start.sessionId) return
    if (status.value !== 'Idle') return
    applyRecordingStart(start)
  }

  // A replay that runs in the back end while this page did not start it; `sessionId` is the
  // recording it replays when the back end knows it.
  function resumeReplay(sessionId: string | null) {
    if (status.value !== 'Idle') return
    status.value = 'Replaying'
    replayingSessionId.value = sessionId
  }

  // The back end stopped the replay itself (a hotkey).
  function replayStopped() {
    if (status.value === 'Replaying') endReplay()
  }

  function applyReplayResult(sessionId: string) {
    if (replayingSessionId.value === sessionId || (status.value === 'Replaying' && replayingSessionId.value === null)) endReplay()
  }

  // Deletes a kept recording. The one being replayed is stopped first, so the back end never
  // goes on replaying a recording the interface no longer shows; when it cannot be stopped it
  // is kept.
  async function removeSession(sessionId: string): Promise<boolean> {
    if (!sessionId) return false
    if (status.value === 'Recording' && activeSessionId.value === sessionId) return false
    if (status.value === 'Replaying' && replayingSessionId.value === sessionId) {
      if (!(await stopReplay('remove'))) return false
    }
    delete sessionsById.value[sessionId]
    if (activeSessionId.value === sessionId) activeSessionId.value = null
    if (replayingSessionId.value === sessionId) endReplay()
    forgetOrderSeqWhenEmpty()
    save()
    return true
  }

  function reloadFromStorage() {
    load()
    if (activeSessionId.value && !recordOf(activeSessionId.value)) {
      activeSessionId.value = null
      if (status.value === 'Recording') status.value = 'Idle'
    }
    if (replayingSessionId.value && !recordOf(replayingSessionId.value)) {
      replayingSessionId.value = null
      if (status.value === 'Replaying') status.value = 'Idle'
    }
  }

  load()

  return {
    status,
    activeSessionId,
    replayingSessionId,
    sessionsById,
    saveFailed,
    saveFailureVersion,
    start,
    stop,
    pushEvent,
    startReplay,
    stopReplay,
    applyRecordingStart,
    appendTraceEvent,
    applyRecordingResult,
    applyReplayResult,
    resumeRecording,
    resumeReplay,
    replayStopped,
    removeSession,
    reloadFromStorage,
  }
})
