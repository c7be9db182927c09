import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import type { RecordedEvent } from '../types/backend'
import { ORDER_SEQ_KEY, SESSIONS_KEY, useRecordingStore } from './recording'

let host: FakeHost
let sessionCount = 0

const click = (timeMs: number, x = 10): RecordedEvent => ({
  eventType: 'mouse.click',
  ts: `2026-01-01T00:00:0${timeMs % 10}.000Z`,
  timeMs,
  coords: { screenX: x, screenY: 20 },
  button: 'left',
})

beforeEach(() => {
  sessionCount = 0
  localStorage.clear()
  setActivePinia(createPinia())
  host = installFakeHost({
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

async function record(store = useRecordingStore()) {
  await store.start()
  await store.stop('toolbar')
  return `s${sessionCount}`
}

function stored(): Record<string, { order: number }> {
  return JSON.parse(localStorage.getItem(SESSIONS_KEY) ?? '{}')
}

describe('kept recordings', () => {
  it('number recordings from 1, restart after all are deleted, and keep the newest five', async () => {
    const store = useRecordingStore()
    const first = await record(store)
    expect(store.sessionsById[first].order).toBe(1)
    expect(localStorage.getItem(ORDER_SEQ_KEY)).toBe('2')

    await store.removeSession(first)
    expect(localStorage.getItem(ORDER_SEQ_KEY)).toBeNull()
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

  it('load normalises the stored collection', () => {
    localStorage.setItem(ORDER_SEQ_KEY, '2')
    localStorage.setItem(
      SESSIONS_KEY,
      JSON.stringify({
        kept: { sessionId: 'kept', events: [], order: 7 },
        abc: { events: [], startedAt: '2026-01-02T00:00:00Z' },
        older: { sessionId: 'older', events: [], startedAt: '2026-01-01T00:00:00Z' },
        noEvents: { sessionId: 'noEvents' },
        text: 'x',
      }),
    )
    const store = useRecordingStore()
    expect(Object.keys(store.sessionsById).sort()).toEqual(['abc', 'kept', 'older'])
    expect([store.sessionsById.older.order, store.sessionsById.abc.order]).toEqual([8, 9])
    expect(localStorage.getItem(ORDER_SEQ_KEY)).toBe('10')
  })

  it.each(['not json', '[1,2]', 'null'])('unreadable stored text %j loads as no recordings', (text) => {
    localStorage.setItem(SESSIONS_KEY, text)
    expect(useRecordingStore().sessionsById).toEqual({})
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

  it('reports a failed write of the recordings, and clears the report once a write succeeds', async () => {
    const store = useRecordingStore()
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError')
    })
    const id = await record(store)
    expect(store.saveFailed).toBe(true)
    expect(store.saveFailureVersion).toBeGreaterThan(0)
    // The recording is still held, and a later start does not take the unwritten collection
    // for one that another page cleared.
    await store.start()
    expect(store.sessionsById[id]).toBeDefined()
    setItem.mockRestore()
    await store.stop('toolbar')
    expect(store.saveFailed).toBe(false)
    expect(Object.keys(stored())).toContain(id)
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
    const store = useRecordingStore()
    await store.start()
    const writes = vi.spyOn(localStorage, 'setItem')
    const live = store.sessionsById.s1.events
    for (let i = 1; i <= 5000; i++) store.appendTraceEvent('s1', key(i))
    expect(writes.mock.calls.filter(([name]) => name === SESSIONS_KEY)).toHaveLength(0)
    expect(store.sessionsById.s1.events).toBe(live)
    expect(store.sessionsById.s1.events).toHaveLength(5000)

    // The stop answers every event, mouse moves included; the record is written once with them.
    const all = Array.from({ length: 6000 }, (_, i) => key(i + 1))
    host.on('stop_recording', { sessionId: 's1', status: 'completed', eventsCount: all.length, events: all })
    await store.stop('hotkey')
    expect(store.status).toBe('Idle')
    expect(writes.mock.calls.filter(([name]) => name === SESSIONS_KEY)).toHaveLength(1)
    expect(JSON.parse(localStorage.getItem(SESSIONS_KEY) ?? '{}').s1.events).toHaveLength(6000)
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
