import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { setUsageSink } from '../composables/analytics'
import { useNewUiStore } from './newUi'
import { useRecordingStore } from './recording'
import { useTraceStore } from './trace'
import {
  AUTO_UPDATE_KEY,
  formatVersion,
  updateCardView,
  useUpdateStore,
  type UpdateViewState,
} from './update'

const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)'

let host: FakeHost
let usage: Array<[string, Record<string, unknown>]>

// Lets every pending promise chain run to its end.
async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve()
}

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  vi.useFakeTimers()
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(LINUX_UA)
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  usage = []
  setUsageSink((event, props) => usage.push([event, props]))
  host = installFakeHost({
    check_update: { available: true, version: '1.4.0', notes: 'Fixes' },
    download_update: null,
    download_and_install: null,
  })
})

afterEach(() => {
  useUpdateStore().dispose()
  setUsageSink(null)
  host.uninstall()
  vi.useRealTimers()
})

describe('automatic check', () => {
  it.each([
    // stored preference, whether the check runs 5 s after start
    [null, true],
    ['true', true],
    ['garbage', true],
    ['false', false],
  ])('with %s stored the automatic check runs: %s', async (stored, runs) => {
    if (stored !== null) localStorage.setItem(AUTO_UPDATE_KEY, stored)
    const store = useUpdateStore()
    await store.init()
    expect(host.argsOf('set_auto_update_enabled')).toEqual([{ enabled: runs }])
    expect(store.autoUpdateEnabled).toBe(runs)

    await vi.advanceTimersByTimeAsync(4999)
    expect(host.names()).not.toContain('check_update')
    await vi.advanceTimersByTimeAsync(1)
    await settle()
    expect(host.names().includes('check_update')).toBe(runs)
    if (runs) {
      // A newer release goes straight on to its download, never to installing.
      expect(host.names()).toContain('download_update')
      expect(host.names()).not.toContain('download_and_install')
      expect(store.status).toBe('available')
      expect(store.downloadReady).toBe(true)
      expect(store.version).toBe('1.4.0')
    }
  })

  it('a manual check or switching it off uses up the automatic one; init runs once', async () => {
    const store = useUpdateStore()
    await store.init()
    await store.init()
    expect(host.argsOf('set_auto_update_enabled')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(2000)
    host.on('check_update', { available: false })
    await store.check()
    expect(store.status).toBe('done')
    await vi.advanceTimersByTimeAsync(10000)
    expect(host.argsOf('check_update')).toHaveLength(1)

    store.dispose()
    setActivePinia(createPinia())
    const next = useUpdateStore()
    await next.init()
    await next.setAutoUpdate(false)
    expect(localStorage.getItem(AUTO_UPDATE_KEY)).toBe('false')
    await next.setAutoUpdate(true)
    await vi.advanceTimersByTimeAsync(10000)
    expect(host.argsOf('check_update')).toHaveLength(1)
  })
})

describe('a build without a release endpoint', () => {
  it('makes no automatic check, sends nothing and stays idle', async () => {
    host.on('updater_configured', false)
    const store = useUpdateStore()
    await store.init()
    await vi.advanceTimersByTimeAsync(10000)
    await store.check()
    await store.install()
    expect(host.names()).toEqual(['set_auto_update_enabled', 'updater_configured'])
    expect(store.configured).toBe(false)
    expect(store.status).toBe('idle')
    expect(usage).toEqual([])
    expect(updateCardView(store, false)).toMatchObject({
      tone: 'muted',
      title: { key: 'newMode.about.state.unavailableTitle' },
      showCheck: false,
      showUpdateNow: false,
    })
  })

  it('a step the back end refuses for want of an endpoint turns the card calm, not red', async () => {
    host.fail('check_update', { error_code: 'UPDATER_NOT_CONFIGURED' })
    const store = useUpdateStore()
    await store.check()
    expect(store.configured).toBe(false)
    expect(store.status).toBe('idle')
    expect(store.errorCode).toBeNull()
    expect(usage).toEqual([])
  })
})

describe('steps and events', () => {
  it('runs each step without touching the release endpoint (the back end keeps its own) and reports it', async () => {
    const store = useUpdateStore()
    await store.check()
    await store.install()
    const order = host.names().filter((n) => n !== 'set_auto_update_enabled')
    expect(order).toEqual(['check_update', 'download_update', 'download_and_install'])
    expect(usage.map(([, p]) => `${p.step}:${p.result}`)).toEqual(['check:success', 'download:success', 'install:success'])
    expect(store.available).toBe(false)
    expect(store.downloadReady).toBe(false)
  })

  it.each([
    ['check_update', 'UPDATER_CHECK_FAILED', 'check'],
    ['download_update', 'UPDATER_INVALID_SIGNATURE', 'download'],
  ])('a failed %s shows its code', async (cmd, code, step) => {
    host.fail(cmd, { error_code: code })
    const store = useUpdateStore()
    await store.check()
    expect(store.status).toBe('error')
    expect(store.errorCode).toBe(code)
    expect(usage.at(-1)?.[1]).toMatchObject({ step, result: 'error', auto_update: 'on' })
  })

  it('a failure without a code reads "unknown"; a refused install drops the package', async () => {
    const store = useUpdateStore()
    await store.check()
    host.fail('download_and_install', 'boom')
    await store.install()
    expect(store.status).toBe('error')
    expect(store.errorCode).toBe('unknown')
    expect(store.downloadReady).toBe(false)
    expect(updateCardView(store, false).showCheck).toBe(true)
  })

  it('follows the back end events', async () => {
    const store = useUpdateStore()
    await store.init()
    host.emit('updater.status', 'downloading')
    host.emit('updater.payload', { progress: 42.4, downloaded_bytes: 12884902, content_length: 30513561 })
    expect([store.status, store.progress, store.downloadedBytes, store.contentLength]).toEqual(['downloading', 42.4, 12884902, 30513561])
    host.emit('updater.payload', { version: '2.0.0' })
    expect(store.progress).toBe(42.4)
    host.emit('updater.payload', { downloaded_ready: true })
    host.emit('updater.status', 'available')
    expect([store.available, store.downloadReady]).toEqual([true, true])
    host.emit('updater.payload', null)
    host.emit('updater.status', 'nonsense')
    expect(store.status).toBe('available')
    // An error code alone turns the state to error.
    host.emit('updater.payload', { error_code: 'UPDATER_INVALID_SIGNATURE' })
    expect([store.status, store.errorCode, store.downloadReady]).toEqual(['error', 'UPDATER_INVALID_SIGNATURE', false])
    host.emit('updater.status', 'done')
    expect(store.progress).toBeNull()
  })

  it('"Update now" is refused while a click or find run is active, not while recording', async () => {
    const store = useUpdateStore()
    const ui = useNewUiStore()
    const trace = useTraceStore()
    await store.check()
    expect(store.downloadReady).toBe(true)

    ui.phase = 'running' // an auto-click run
    expect(store.blocked).toBe(true)
    const view = updateCardView(store, store.blocked)
    expect([view.showUpdateNow, view.updateNowDisabled, view.showBlocked]).toEqual([true, true, true])
    await store.install()
    expect(host.names()).not.toContain('download_and_install')

    ui.phase = 'idle'
    trace.addTraceEvent({ ts: '', run_id: 1, session_id: 's', event: 'runtime.invoke', step_id: null, payload: {}, severity: 'info' } as never)
    expect(store.blocked).toBe(true)
    trace.addTraceEvent({ ts: '', run_id: 1, session_id: 's', event: 'runtime.result', step_id: null, payload: { status: 'Completed' }, severity: 'info' } as never)
    expect(store.blocked).toBe(false)

    ui.activeSkill = 'record'
    useRecordingStore().status = 'Recording'
    expect(ui.isRunning).toBe(true)
    expect(store.blocked).toBe(false)
    await store.install()
    expect(host.names()).toContain('download_and_install')
  })
})

describe('update card', () => {
  const base: UpdateViewState = { status: 'downloading', version: null, progress: 42.4, downloadedBytes: 12884902, contentLength: 30513561, downloadReady: false }

  it.each([
    [{}, { key: 'newMode.about.progressLabelDetailed', params: { percent: 42, downloaded: '12.3', total: '29.1' } }],
    [{ contentLength: null }, { key: 'newMode.about.progressLabel', params: { percent: 42 } }],
    [{ progress: null }, null],
    [{ status: 'available' }, null],
  ] as const)('progress text of %j', (patch, text) => {
    const view = updateCardView({ ...base, ...patch } as UpdateViewState, false)
    expect(view.progressText).toEqual(text)
  })

  it('bar, title and tone follow the state', () => {
    expect(updateCardView({ ...base, progress: null }, false)).toMatchObject({ indeterminate: true, percent: 0, showProgress: true, showCheck: false })
    expect(updateCardView({ ...base, progress: 130 }, false).percent).toBe(100)
    expect(updateCardView({ ...base, status: 'available', version: 'V2.1.0' }, false)).toMatchObject({
      tone: 'primary',
      title: { key: 'newMode.about.state.availableTitleWithVersion', params: { version: 'v2.1.0' } },
      subtitle: null,
    })
    expect(updateCardView({ ...base, status: 'available', version: '2.1.0', downloadReady: true }, false)).toMatchObject({
      title: { key: 'newMode.about.state.downloadedTitle' },
      subtitle: { key: 'newMode.about.state.downloadedDesc', params: { version: 'v2.1.0' } },
      showUpdateNow: true,
      updateNowDisabled: false,
      showCheck: false,
    })
    expect(updateCardView({ ...base, status: 'error' }, false)).toMatchObject({ tone: 'error', title: { key: 'newMode.about.state.errorTitle' } })
    expect(updateCardView({ ...base, status: 'idle' }, false)).toMatchObject({ tone: 'muted', showCheck: true })
  })

  it.each([
    [undefined, 'v-'],
    ['  ', 'v-'],
    ['1.2.3', 'v1.2.3'],
    ['V1.2.3', 'v1.2.3'],
    [' v0.9 ', 'v0.9'],
  ])('version %j shows as %s', (value, shown) => {
    expect(formatVersion(value)).toBe(shown)
  })
})
