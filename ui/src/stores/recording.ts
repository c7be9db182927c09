// The interface's side of recording and replay. The back end records into a session; this
// store keeps the recordings (at most five, with their events), numbers them, sends them back
// for replay and holds the interface's view of the recorder: "Idle", "Recording" or
// "Replaying".
//
// The kept recordings live in a file the back end writes (`save_recordings`), not in the
// web view's storage, which cannot say when a write fails later (a full disk). A write that
// fails is said once (`saveFailed`), the recordings it carried stay here marked unsaved, and
// the write is tried again until it succeeds. The back end itself stores every recording
// that stops, with all its events, so one that ends with the application is kept whole.
// Recordings that an older version kept in the web view's storage are taken over once.

import { defineStore } from 'pinia'
import { ref, toRaw } from 'vue'
import * as bridge from '../bridge'
import { hasStorageKey, readStorage, readStorageJson, removeStorage } from '../composables/storage'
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
// How long after a failed write the store tries again.
export const SAVE_RETRY_MS = 5000
// Status of a record whose recording never stopped (the application was killed meanwhile).
export const INTERRUPTED = 'interrupted'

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

// A next order number as stored; a value that is not a finite number above 0 counts as absent.
function orderSeqOf(value: unknown): number | null {
  const n = typeof value === 'string' ? Number(value) : value
  return typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : null
}

// The records a recording left behind when the application ended without stopping it: kept
// as "interrupted" with what they hold, removed when they hold nothing. `live` is the
// recording in progress. Answers whether anything changed.
export function settleInterrupted(sessions: Record<string, StoredRecording>, live: string | null): boolean {
  let changed = false
  for (const [id, record] of Object.entries(sessions)) {
    if (record.status !== 'recording' || id === live) continue
    changed = true
    if (record.events.length === 0) {
      delete sessions[id]
      continue
    }
    record.status = INTERRUPTED
    record.stopReason = INTERRUPTED
    record.eventsCount = record.events.length
  }
  return changed
}

// A kept collection as read (from the back end's file or the web view's older storage),
// normalised: records keyed by their session id, each with an events list, numbered.
function normalise(parsed: unknown, storedSeq: unknown): { sessions: Record<string, StoredRecording>; orderSeq: number | null } {
  const loaded: Record<string, StoredRecording> = {}
  if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
    for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
      if (!value || typeof value !== 'object' || Array.isArray(value)) continue
      const member = value as Partial<StoredRecording>
      if (!Array.isArray(member.events)) continue
      const sessionId = typeof member.sessionId === 'string' ? member.sessionId : key
      delete loaded[sessionId]
      // A record without a status was never left recording by this system.
      const status = typeof member.status === 'string' ? member.status : 'completed'
      loaded[sessionId] = { ...newRecord(sessionId, ''), ...member, sessionId, status } as StoredRecording
    }
  }
  let orderSeq = orderSeqOf(storedSeq)
  const unnumbered = Object.values(loaded)
    .filter((record) => !isNumber(record.order))
    .sort((a, b) => startedMs(a) - startedMs(b))
  if (unnumbered.length > 0) {
    let next = orderSeq ?? 1
    const highest = highestOrder(Object.values(loaded))
    if (highest > 0 && next <= highest) next = highest + 1
    for (const record of unnumbered) record.order = next++
    orderSeq = next
  }
  return { sessions: loaded, orderSeq }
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
  // The next order number, kept with the collection.
  const orderSeq = ref<number | null>(null)
  // A failed write of the kept recordings: raised until a later write succeeds; the version
  // counts failure streaks so the window warns once per streak. `saveFailureCode` is the back
  // end's code ("RECORDINGS_DISK_FULL", ...), `unsavedIds` the recordings not on disk.
  const saveFailed = ref(false)
  const saveFailureVersion = ref(0)
  const saveFailureCode = ref<string | null>(null)
  const unsavedIds = ref<Record<string, true>>({})
  // Counts writes that succeeded after a failure (the window says so).
  const savedAgainVersion = ref(0)

  // Ids changed since the last write that succeeded.
  const changed = new Set<string>()
  // Whether the collection on disk has been read (or found missing): no write goes out before,
  // so a page never replaces what is stored with what it has not seen.
  let synced = false
  let pendingSave = false
  // The older storage's recordings, taken over: its keys go once the collection is written.
  let legacyPending = false
  let writing = false
  let writeAgain = false
  let retryTimer: ReturnType<typeof setTimeout> | null = null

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

  function failed(error: unknown) {
    const code = String(error).match(/[A-Z][A-Z_]{2,}/)?.[0] ?? 'RECORDINGS_SAVE_FAILED'
    const ids: Record<string, true> = {}
    for (const id of changed) if (sessionsById.value[id]) ids[id] = true
    unsavedIds.value = ids
    saveFailureCode.value = code
    if (!saveFailed.value) {
      saveFailed.value = true
      saveFailureVersion.value += 1
    }
    console.warn('save recordings failed', error)
    if (retryTimer === null) {
      retryTimer = setTimeout(() => {
        retryTimer = null
        void write()
      }, SAVE_RETRY_MS)
    }
  }

  // Writes the whole collection; one write at a time, the latest state last.
  async function write() {
    if (writing) {
      writeAgain = true
      return
    }
    writing = true
    try {
      do {
        writeAgain = false
        try {
          await bridge.saveRecordings(toRaw(sessionsById.value), orderSeq.value)
        } catch (error) {
          failed(error)
          return
        }
      } while (writeAgain)
      changed.clear()
      unsavedIds.value = {}
      if (legacyPending) {
        legacyPending = false
        removeStorage(SESSIONS_KEY)
        removeStorage(ORDER_SEQ_KEY)
      }
      if (saveFailed.value) {
        saveFailed.value = false
        saveFailureCode.value = null
        savedAgainVersion.value += 1
      }
    } finally {
      writing = false
    }
  }

  function save() {
    keepFive()
    if (!synced) {
      pendingSave = true
      return
    }
    void write()
  }

  function adopt(parsed: unknown, seq: unknown): boolean {
    const normalised = normalise(parsed, seq)
    const sessions = normalised.sessions
    let next = normalised.orderSeq
    const live = activeSessionId.value
    let dirty = settleInterrupted(sessions, live) || next !== orderSeqOf(seq)
    // What this page made or changed before it read the collection (the live recording among
    // it) stays as it is, numbered after what was stored.
    const highest = highestOrder(Object.values(sessions))
    let order = Math.max(next ?? 1, highest + 1)
    for (const id of changed) {
      const mine = sessionsById.value[id]
      if (!mine) continue
      if (!sessions[id] && isNumber(mine.order) && mine.order <= highest) {
        mine.order = order++
        next = order
      }
      sessions[id] = mine
      dirty = true
    }
    sessionsById.value = sessions
    orderSeq.value = next
    const before = Object.keys(sessions).length
    keepFive()
    if (Object.keys(sessionsById.value).length !== before) dirty = true
    for (const id of Object.keys(sessions)) if (dirty) changed.add(id)
    return dirty
  }

  // The recordings an older version kept in the web view's storage, read at once so the
  // page shows them before the back end answers.
  function loadLegacy() {
    if (hasStorageKey(SESSIONS_KEY) !== true) return
    legacyPending = true
    adopt(readStorageJson(SESSIONS_KEY), readStorage(ORDER_SEQ_KEY))
  }

  // Takes the collection on disk, or hands it the older storage's recordings.
  async function sync() {
    let stored: { sessions?: unknown; orderSeq?: unknown; saved?: unknown } | null = null
    try {
      stored = await bridge.loadRecordings()
    } catch (error) {
      console.warn('load recordings failed', error)
    }
    let dirty = pendingSave
    pendingSave = false
    if (legacyPending) {
      // Kept by an older version since the file was last written: they are the latest.
      dirty = true
      for (const id of Object.keys(sessionsById.value)) changed.add(id)
    } else if (stored && stored.sessions && typeof stored.sessions === 'object') {
      if (adopt(stored.sessions, stored.orderSeq)) dirty = true
      if (stored.saved === false) dirty = true
    } else if (Object.keys(sessionsById.value).length > 0) {
      dirty = true
    }
    synced = true
    if (dirty) save()
  }

  function file(record: StoredRecording) {
    sessionsById.value[record.sessionId] = record
    changed.add(record.sessionId)
  }

  function recordOf(sessionId: string): StoredRecording | undefined {
    return sessionsById.value[sessionId]
  }

  function forgetOrderSeqWhenEmpty() {
    if (Object.keys(sessionsById.value).length === 0) orderSeq.value = null
  }

  function busyWithAnother(sessionId: string) {
    return status.value === 'Recording' && activeSessionId.value !== null && activeSessionId.value !== sessionId
  }

  function applyRecordingStart(start: RecordingStart) {
    if (busyWithAnother(start.sessionId)) return
    const record = { ...(recordOf(start.sessionId) ?? newRecord(start.sessionId)) }
    if (!isNumber(record.order)) {
      const highest = highestOrder(Object.values(sessionsById.value))
      let order = orderSeq.value ?? highest + 1
      if (order <= highest) order = highest + 1
      record.order = order
      orderSeq.value = order + 1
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
    // Heard of only through its trace event (the back end stopped it itself): the page
    // followed it without pointer motion, which the back end stored with the rest.
    if (!Array.isArray(result.events) && isNumber(result.eventsCount) && result.eventsCount > record.events.length) {
      void takeStoredEvents(result.sessionId)
    }
    return true
  }

  async function takeStoredEvents(sessionId: string) {
    try {
      const stored = await bridge.loadRecordings()
      const kept = (stored?.sessions as Record<string, Partial<StoredRecording>> | null)?.[sessionId]
      const record = recordOf(sessionId)
      if (!record || !kept || !Array.isArray(kept.events) || kept.events.length <= record.events.length) return
      sessionsById.value[sessionId] = { ...toRaw(record), events: sortEvents(kept.events), eventsCount: kept.events.length }
    } catch (error) {
      console.warn('load recordings failed', error)
    }
  }

  async function start(options?: StartRecordingOptions): Promise<RecordingSession | null> {
    if (status.value !== 'Idle') return null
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
    // Sorted in place: the stored order needs no new write.
    const record = { ...existing, events: sortEvents(existing.events) }
    sessionsById.value[sessionId] = record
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

  async function reloadFromStorage() {
    await sync()
    if (activeSessionId.value && !recordOf(activeSessionId.value)) {
      activeSessionId.value = null
      if (status.value === 'Recording') status.value = 'Idle'
    }
    if (replayingSessionId.value && !recordOf(replayingSessionId.value)) {
      replayingSessionId.value = null
      if (status.value === 'Replaying') status.value = 'Idle'
    }
  }

  loadLegacy()
  // Reads the collection on disk once (the main window calls it as it starts); until then
  // nothing is written.
  let loading: Promise<void> | null = null
  const init = () => (loading ??= sync())

  return {
    status,
    activeSessionId,
    replayingSessionId,
    sessionsById,
    orderSeq,
    saveFailed,
    saveFailureVersion,
    saveFailureCode,
    unsavedIds,
    savedAgainVersion,
    init,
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
