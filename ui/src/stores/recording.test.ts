import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import type { RecordedEvent } from '../types/backend'
import { ORDER_SEQ_KEY, SAVE_RETRY_MS, SESSIONS_KEY, useRecordingStore } from './recording'

let host: FakeHost
let sessionCount = 0
// The back end's recordings file: what load_recordings answers and save_recordings writes
// (refused with `diskError` while it is set).
let disk: { sessions: Record<string, any> | null; orderSeq: number | null }
let diskError: string | null
let saves = 0

const click = (timeMs: number, x = 10): RecordedEvent => ({
  eventType: 'mouse.click',
  ts: `2026-01-01T00:00:0${timeMs % 10}.000Z`,
  timeMs,
  coords: { screenX: x, screenY: 20 },
  button: 'left',
})

beforeEach(() => {
  sessionCount = 0
  disk = { sessions: null, orderSeq: null }
  diskError = null
  saves = 0
  localStorage.clear()
  setActivePinia(createPinia())
  host = installFakeHost({
    load_recordings: () => ({ ...structuredClone(disk), saved: true }),
    save_recordings: (args: Record<string, unknown>) => {
      saves += 1
      if (diskError) throw diskError
      disk = structuredClone({ sessions: args.sessions as Record<string, any>, orderSeq: (args.orderSeq as number) ?? null })
      return null
    },
    start_recording: () => ({
      sessionId: `s${++sessionCount}`,
      runId: 1000000 + sessionCount,
      status: 'recording',
      startedAt: new Date(Date.UTC(2026, 0, 1, 0, 0, sessionCount)).toISOString(),
      endedAt: null,
      durationMs: null,
      events: [],
      targetHwnd: null,
      targetPid: null,
      windowRectStart: null,
      windowLabel: null,
    }),
    stop_recording: () => ({ sessionId: `s${sessionCount}`, status: 'completed', eventsCount: 1, events: [click(5)] }),
  })
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => host.uninstall())

// Lets the writes the store has started reach the fake back end.
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0))
}

async function ready() {
  const store = useRecordingStore()
  await store.init()
  return store
}

async function record(store = useRecordingStore()) {
  await store.start()
  await store.stop('toolbar')
  await settle()
  return `s${sessionCount}`
}

function stored(): Record<string, { order: number; status: string; events: unknown[]; eventsCount: number }> {
  return disk.sessions ?? {}
}

describe('kept recordings', () => {
  it('number recordings from 1, restart after all are deleted, and keep the newest five', async () => {
    const store = await ready()
    const first = await record(store)
    expect(store.sessionsById[first].order).toBe(1)
    expect(disk.orderSeq).toBe(2)

    await store.removeSession(first)
    await settle()
    expect(disk.orderSeq).toBeNull()
    const ids = []
    for (let i = 0; i < 6; i++) ids.push(await record(store))
    expect(store.sessionsById[ids[0]]).toBeUndefined()
    expect(Object.values(stored()).map((r) => r.order)).toEqual([2, 3, 4, 5, 6])
  })

  it('answer and trace event of one start merge into one record with one order number', async () => {
    const store = useRecordingStore()
    const session = await store.start()
    store.applyRecordingStart({ sessionId: 's1', runId: 1000001, startedAt: '2026-01-01T00:00:01.000Z' })
    expect(session?.sessionId).toBe('s1')
    expect(Object.keys(store.sessionsById)).toEqual(['s1'])
    expect(store.sessionsById.s1.order).toBe(1)
    expect(store.status).toBe('Recording')
  })

  it('load normalises the stored collection', async () => {
    disk = {
      orderSeq: 2,
      sessions: {
        kept: { sessionId: 'kept', events: [], order: 7 },
        abc: { events: [], startedAt: '2026-01-02T00:00:00Z' },
        older: { sessionId: 'older', events: [], startedAt: '2026-01-01T00:00:00Z' },
        noEvents: { sessionId: 'noEvents' },
        text: 'x',
      },
    }
    const store = await ready()
    expect(Object.keys(store.sessionsById).sort()).toEqual(['abc', 'kept', 'older'])
    expect([store.sessionsById.older.order, store.sessionsById.abc.order]).toEqual([8, 9])
    await settle()
    expect(disk.orderSeq).toBe(10)
  })

  it('recordings an older version kept in the web view are taken over, and their keys go once they are on disk', async () => {
    const old = { a: { sessionId: 'a', status: 'completed', events: [click(1)], order: 4 } }
    localStorage.setItem(SESSIONS_KEY, JSON.stringify(old))
    localStorage.setItem(ORDER_SEQ_KEY, '5')
    disk = { sessions: { other: { sessionId: 'other', events: [click(2)], order: 1 } }, orderSeq: 2 }
    diskError = 'RECORDINGS_DISK_FULL: No space left on device'
    const store = useRecordingStore()
    expect(Object.keys(store.sessionsById)).toEqual(['a'])  // shown before the back end answers
    await store.init()
    await settle()
    expect(localStorage.getItem(SESSIONS_KEY)).not.toBeNull()  // not on disk yet: kept
    diskError = null
    await store.reloadFromStorage()
    await settle()
    expect(Object.keys(stored())).toEqual(['a'])
    expect(disk.orderSeq).toBe(5)
    expect([localStorage.getItem(SESSIONS_KEY), localStorage.getItem(ORDER_SEQ_KEY)]).toEqual([null, null])
  })

  it.each(['not json', '[1,2]', 'null'])('unreadable stored text %j loads as no recordings', (text) => {
    localStorage.setItem(SESSIONS_KEY, text)
    expect(useRecordingStore().sessionsById).toEqual({})
  })

  it('at start, a recording left "recording" is kept as interrupted with what it holds, or removed when empty', async () => {
    disk = {
      orderSeq: 4,
      sessions: {
        ghost: { sessionId: 'ghost', status: 'recording', events: [], order: 1 },
        cut: { sessionId: 'cut', status: 'recording', events: [click(1), click(2)], order: 2 },
        done: { sessionId: 'done', status: 'completed', events: [click(3)], order: 3, eventsCount: 1 },
      },
    }
    const store = await ready()
    expect(Object.keys(store.sessionsById).sort()).toEqual(['cut', 'done'])
    expect(store.sessionsById.cut).toMatchObject({ status: 'interrupted', stopReason: 'interrupted', eventsCount: 2 })
    await settle()
    expect(Object.keys(stored()).sort()).toEqual(['cut', 'done'])
    expect(stored().cut.status).toBe('interrupted')
  })

  it('a result heard only from its trace event takes the events the back end stored, motion included', async () => {
    const store = await ready()
    await store.start()
    store.appendTraceEvent('s1', click(1))
    const all = [click(1), { ...click(2), eventType: 'mouse.move' }, { ...click(3), eventType: 'mouse.move' }, click(4)]
    host.on('load_recordings', () => ({ sessions: { s1: { sessionId: 's1', events: all } }, orderSeq: 2, saved: true }))
    expect(store.applyRecordingResult({ sessionId: 's1', status: 'completed', stopReason: 'app_exit', eventsCount: 4 })).toBe(true)
    await settle()
    expect(store.sessionsById.s1.events).toHaveLength(4)
    expect(store.sessionsById.s1.eventsCount).toBe(4)
  })

  it('a result without events drops the session and ends the recording', async () => {
    const store = useRecordingStore()
    await store.start()
    expect(store.applyRecordingResult({ sessionId: `s${sessionCount}`, eventsCount: 0 })).toBe(false)
    expect(store.sessionsById).toEqual({})
    expect(store.status).toBe('Idle')
  })

  it('keeps only the first of two identical consecutive events, and the result events replace them', () => {
    const store = useRecordingStore()
    store.appendTraceEvent('s9', { ...click(3), data: { window_hwnd: 42, window_pid: 0 } })
    store.appendTraceEvent('s9', click(3))
    store.appendTraceEvent('s9', click(1))
    expect(store.sessionsById.s9.events.map((e) => e.timeMs)).toEqual([3, 1])
    expect(store.sessionsById.s9.targetHwnd).toBe(42)
    expect(store.sessionsById.s9.missingStart).toBe(true)
    expect(store.status).toBe('Recording')
    expect(store.applyRecordingResult({ sessionId: 's9', eventsCount: 2, events: [click(4), click(2)] })).toBe(true)
    expect(store.sessionsById.s9.events.map((e) => e.timeMs)).toEqual([2, 4])
  })

  it('stop while idle answers null and calls nothing', async () => {
    await expect(useRecordingStore().stop('toolbar')).resolves.toBeNull()
    expect(host.calls).toEqual([])
  })

  it('a write the disk refuses is reported once, the recording stays marked unsaved, and it is written once space is back', async () => {
    vi.useFakeTimers()
    try {
      const store = await ready()
      diskError = 'RECORDINGS_DISK_FULL: No space left on device'
      await store.start()
      await store.stop('toolbar')
      await vi.advanceTimersByTimeAsync(0)
      expect(store.saveFailed).toBe(true)
      expect(store.saveFailureCode).toBe('RECORDINGS_DISK_FULL')
      expect(store.saveFailureVersion).toBe(1)
      expect(store.unsavedIds).toEqual({ s1: true })
      expect(store.sessionsById.s1.events).toHaveLength(1)  // held here
      // Tried again, still full: no second report.
      await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS)
      expect(saves).toBeGreaterThanOrEqual(3)
      expect(store.saveFailureVersion).toBe(1)
      diskError = null
      await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS)
      expect(store.saveFailed).toBe(false)
      expect(store.unsavedIds).toEqual({})
      expect(store.savedAgainVersion).toBe(1)
      expect(stored().s1.events).toHaveLength(1)
    } finally {
      vi.useRealTimers()
    }
  })

  it('writes nothing before the collection on disk has been read', async () => {
    disk = { sessions: { old: { sessionId: 'old', events: [click(1)], order: 1 } }, orderSeq: 2 }
    const store = useRecordingStore()
    await store.start()
    await store.stop('toolbar')
    expect(saves).toBe(0)
    await store.init()
    await settle()
    expect(Object.keys(stored()).sort()).toEqual(['old', 's1'])
    expect(stored().s1.order).toBe(2)
  })
})

describe('replay', () => {
  it.each<[string, { mode?: 'fixed' | 'loop'; count?: number } | undefined, string, number]>([
    ['loop with count 0', { mode: 'loop', count: 0 }, 'loop', 1],
    ['count 20000', { mode: 'fixed', count: 20000 }, 'fixed', 9999],
    ['no settings', undefined, 'fixed', 1],
  ])('%s sends %j', async (_name, settings, mode, count) => {
    const store = useRecordingStore()
    const id = await record(store)
    await store.startReplay(id, settings)
    const { request } = host.argsOf('start_recording_replay')[0] as { request: Record<string, unknown> }
    expect(request).toMatchObject({ sessionId: id, replayMode: mode, replayCount: count, events: [click(5)] })
    expect(store.status).toBe('Replaying')
  })

  it.each([
    ['while recording', 'recording_not_idle'],
    ['of an unknown session', 'recording_not_found'],
    ['of a recording with no events', 'recording_empty'],
  ])('refuses a replay %s with %s, without calling the back end', async (name, code) => {
    const store = useRecordingStore()
    store.applyRecordingStart({ sessionId: 'empty' })
    if (name !== 'while recording') store.applyRecordingResult({ sessionId: 'empty', eventsCount: 3 })
    await expect(store.startReplay(name.includes('unknown') ? 'nope' : 'empty')).rejects.toBe(code)
    expect(host.names()).not.toContain('start_recording_replay')
  })

  it.each<[string, unknown, string]>([
    ['succeeds', null, 'Idle'],
    ['finds no replay running', 'replay not active', 'Idle'],
    ['fails otherwise', 'stop flag unreachable', 'Replaying'],
  ])('stopReplay that %s leaves %s until the result arrives', async (_name, error, after) => {
    const store = useRecordingStore()
    const id = await record(store)
    await store.startReplay(id, { mode: 'loop' })
    if (error) host.fail('stop_recording_replay', error)
    await store.stopReplay('user')
    expect(store.status).toBe(after)
    store.applyReplayResult(id)
    expect(store.status).toBe('Idle')
    expect(store.replayingSessionId).toBeNull()
  })

  it('removing the recording being replayed stops the replay first; one that cannot be stopped is kept', async () => {
    const store = useRecordingStore()
    const id = await record(store)
    await store.startReplay(id, { mode: 'loop' })
    host.fail('stop_recording_replay', 'stop flag unreachable')
    await expect(store.removeSession(id)).resolves.toBe(false)
    expect(store.sessionsById[id]).toBeDefined()

    host.on('stop_recording_replay', null)
    await expect(store.removeSession(id)).resolves.toBe(true)
    expect(host.names().slice(-1)).toEqual(['stop_recording_replay'])
    expect(store.sessionsById[id]).toBeUndefined()
    expect(store.status).toBe('Idle')
  })
})

describe('a long live recording', () => {
  const key = (timeMs: number): RecordedEvent => ({ eventType: 'key.down', ts: '2026-01-01T00:00:00.000Z', timeMs, key: 'a' })

  it('appends in place and writes storage at its start and its stop, not per event', async () => {
    const store = await ready()
    await store.start()
    await settle()
    const before = saves
    const live = store.sessionsById.s1.events
    for (let i = 1; i <= 5000; i++) store.appendTraceEvent('s1', key(i))
    await settle()
    expect(saves - before).toBe(0)
    expect(store.sessionsById.s1.events).toBe(live)
    expect(store.sessionsById.s1.events).toHaveLength(5000)

    // The stop answers every event, mouse moves included; the record is written once with them.
    const all = Array.from({ length: 6000 }, (_, i) => key(i + 1))
    host.on('stop_recording', { sessionId: 's1', status: 'completed', eventsCount: all.length, events: all })
    await store.stop('hotkey')
    await settle()
    expect(store.status).toBe('Idle')
    expect(saves - before).toBe(1)
    expect(stored().s1.events).toHaveLength(6000)
  })

  it('a page loaded while a recording or a replay runs follows it to its end', () => {
    const store = useRecordingStore()
    store.resumeRecording({ sessionId: 's7', runId: 1000006, startedAt: '2026-01-01T00:00:07.000Z' })
    expect(store.status).toBe('Recording')
    expect(store.activeSessionId).toBe('s7')
    store.appendTraceEvent('s7', key(1))
    expect(store.applyRecordingResult({ sessionId: 's7', eventsCount: 1, status: 'completed' })).toBe(true)
    expect(store.status).toBe('Idle')

    // A replay whose recording the back end could not name ends with any replay result.
    store.resumeReplay(null)
    expect(store.status).toBe('Replaying')
    store.applyReplayResult('elsewhere')
    expect(store.status).toBe('Idle')
    store.resumeReplay('s7')
    store.replayStopped()
    expect(store.status).toBe('Idle')
  })
})
