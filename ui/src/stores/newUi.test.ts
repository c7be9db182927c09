import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { setUsageSink } from '../composables/analytics'
import type { AppConfig, BehaviorConfig, TemplateSet } from '../types/backend'
import {
  ACCURACY_SAVE_DELAY_MS,
  CLICK_STATUS_POLL_MS,
  REPLAY_SETTINGS_KEY,
  RUN_SEQ_KEY,
  endReasonFor,
  useNewUiStore,
  type Phase,
  type Skill,
} from './newUi'
import { useRecordingStore } from './recording'

let host: FakeHost
let config: AppConfig
let usage: Array<[string, Record<string, unknown>]>

const variant = (ref: string, threshold = 0.8) => ({
  templateRef: ref,
  targetSpec: { match: { threshold, colorGate: { enabled: false } }, captureRect: { x: 0, y: 0, w: 5, h: 5 } },
})

function withTargets(refs: string[], active: string | null = refs[0] ?? null, tracking = false) {
  const sets: TemplateSet[] = [{ id: 'default', variants: refs.map((ref) => variant(ref)) }]
  config.behavior = {
    ...config.behavior,
    runtimeTrackingEnabled: tracking,
    templateSets: sets,
    modeState: { dynamicTrack: { templateSetId: 'default', activeTemplateRef: active } },
  }
}

// A back end that keeps its settings the way set_config does: members laid over, modeState
// merged member by member, templateSets replaced whole.
function backEnd() {
  config = {
    behavior: { intervalMs: 100, runtimeTrackingEnabled: false, templateSets: [], modeState: {} },
    preference: {
      theme: 'light',
      language: 'en-US',
      closeButtonBehavior: 'minimizeToTray',
      hotkeys: { startStop: 'F8', panicStop: 'CTRL+F8', recordNew: 'F9', toggleWindow: 'F2' },
    },
  }
  let session = 0
  return installFakeHost({
    check_accessibility_permission: true,
    check_screen_recording_permission: true,
    check_input_monitoring_permission: true,
    start_click_unlimited: { status: 'Running', reason: null },
    stop_click: { status: 'Stopped', reason: null },
    get_config: () => JSON.parse(JSON.stringify(config)),
    set_config: (args: Record<string, unknown>) => {
      const behavior = (args.behavior ?? {}) as BehaviorConfig
      config.behavior = {
        ...config.behavior,
        ...behavior,
        modeState: { ...config.behavior.modeState, ...(behavior.modeState ?? {}) },
      }
      return config
    },
    capture_template: { template_ref: 'templates/new.png', template_path: '/data/templates/new.png' },
    get_window_guard_for_point: { hwnd: 7, pid: 70, title: 'Target' },
    'plugin:window|scale_factor': 1,
    'plugin:path|app_data_dir': '/data',
    start_recording: () => ({ sessionId: `s${++session}`, runId: 1000000 + session, startedAt: new Date().toISOString() }),
    stop_recording: () => ({ sessionId: `s${session}`, status: 'completed', eventsCount: 1, events: [{ eventType: 'key.down', timeMs: 1 }] }),
  })
}

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  host = backEnd()
  usage = []
  setUsageSink((event, properties) => usage.push([event, properties]))
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  setUsageSink(null)
  host.uninstall()
  vi.useRealTimers()
})

// The store as the window starts it: the stored skill restored, then the target loaded.
function startedStore(skill: Skill) {
  localStorage.setItem('pavro-new-skill', skill)
  const ui = useNewUiStore()
  ui.initSkill()
  return ui
}

async function storeWithTarget(skill: Skill = 'find-click', tracking = false) {
  withTargets(['templates/a.png'], 'templates/a.png', tracking)
  const ui = startedStore(skill)
  await ui.initFindTargetsFromConfig()
  await Promise.resolve()
  host.calls.length = 0
  return ui
}

const withoutPlugins = () => host.names().filter((name) => !name.startsWith('plugin:'))

describe('command order per skill', () => {
  it.each<[string, Skill, (ui: ReturnType<typeof useNewUiStore>) => Promise<unknown>, string[]]>([
    [
      'auto-click start',
      'auto-click',
      async () => {},
      ['check_accessibility_permission', 'stop_runtime_task', 'set_target_spec', 'start_click_unlimited'],
    ],
    ['record start', 'record', async () => {}, ['check_accessibility_permission', 'check_input_monitoring_permission', 'start_recording']],
    [
      'replay of the selected recording',
      'record',
      async (ui) => {
        const recording = useRecordingStore()
        await recording.start()
        await recording.stop('toolbar')
        ui.setSelectedRecordingId('s1')
      },
      ['check_accessibility_permission', 'start_recording_replay'],
    ],
    ['find-click without a target', 'find-click', async () => {}, ['show_fx_capture_overlay']],
  ])('%s', async (_name, skill, setup, expected) => {
    const ui = useNewUiStore()
    ui.setSkill(skill)
    await setup(ui)
    host.calls.length = 0
    await ui.toggleMainAction('user')
    expect(withoutPlugins()).toEqual(expected)
  })

  it('auto-click sends the stop source and a "None" target; stop follows the answer', async () => {
    const ui = useNewUiStore()
    await ui.toggleMainAction('user')
    expect(host.argsOf('stop_runtime_task')).toEqual([{ source: 'auto-click-start' }])
    expect(host.argsOf('set_target_spec')).toEqual([{ spec: 'None', meta: null }])
    expect(ui.phase).toBe('running')
    host.on('stop_click', { status: 'Running', reason: null })
    await ui.toggleMainAction('hotkey')
    expect(ui.phase).toBe('running')
    host.on('stop_click', { status: 'Stopped', reason: null })
    await ui.toggleMainAction('hotkey')
    expect(host.argsOf('stop_click').at(-1)).toEqual({ source: 'hotkey' })
    expect(ui.phase).toBe('idle')
  })

  it('find-click forces tracking on for the run and puts it back after, only when it was off', async () => {
    const ui = await storeWithTarget()
    await ui.toggleMainAction('user')
    expect(withoutPlugins()).toEqual([
      'check_accessibility_permission',
      'check_screen_recording_permission',
      'get_config',
      'set_config',
      'set_config',
      'run_runtime_task',
    ])
    expect(host.argsOf('set_config')[0]).toEqual({ behavior: { runtimeTrackingEnabled: true } })
    expect(host.argsOf('run_runtime_task')).toEqual([{ taskInput: 'default runtime task' }])
    await ui.toggleMainAction('user')
    expect(host.argsOf('set_config').at(-1)).toEqual({ behavior: { runtimeTrackingEnabled: false } })
    expect(ui.phase).toBe('armed')

    const tracked = await storeWithTarget('find-click', true)
    await tracked.toggleMainAction('user')
    await tracked.toggleMainAction('user')
    expect(host.argsOf('set_config').filter((args) => 'runtimeTrackingEnabled' in (args.behavior as object))).toEqual([])
  })

  it('a second press while the first runs is dropped', async () => {
    const ui = useNewUiStore()
    await Promise.all([ui.toggleMainAction('user'), ui.toggleMainAction('hotkey')])
    expect(host.names().filter((name) => name === 'start_click_unlimited')).toHaveLength(1)
    expect(ui.lastMainActionTrigger).toBe('user')
  })
})

describe('phases', () => {
  it.each<[string, Skill, string, unknown, Phase, Partial<Record<string, unknown>>]>([
    ['auto-click refused by accessibility', 'auto-click', 'check_accessibility_permission', false, 'idle', { needsAccessibilityPermission: true }],
    ['auto-click with another status', 'auto-click', 'start_click_unlimited', { status: 'Idle' }, 'idle', {}],
    ['find-click refused by screen recording', 'find-click', 'check_screen_recording_permission', false, 'armed', { needsScreenRecordingPermission: true }],
    ['record refused by input monitoring', 'record', 'check_input_monitoring_permission', false, 'idle', { lastActionError: 'input_monitoring_permission_denied' }],
    ['a failing permission check counts as granted', 'auto-click', 'check_accessibility_permission', new Error('x'), 'running', {}],
  ])('%s', async (_name, skill, cmd, answer, phase, state) => {
    const ui = await storeWithTarget(skill)
    if (answer instanceof Error) host.fail(cmd, answer.message)
    else host.on(cmd, answer)
    await ui.toggleMainAction('user')
    expect(ui.phase).toBe(phase)
    expect(ui.$state).toMatchObject(state)
  })

  it('capture: cancelled, failed and saved', async () => {
    const ui = useNewUiStore()
    ui.setSkill('find-click')
    await ui.toggleMainAction('user')
    expect(ui.phase).toBe('capturing')
    ui.cancelFindTargetPick()
    expect(ui.phase).toBe('idle')

    await ui.openCaptureOverlay()
    host.fail('capture_template', 'CAPTURE_PERMISSION_DENIED')
    await ui.submitFindTargetRect({ x: 0, y: 0, w: 10, h: 10 }, '/tmp/pavro/captures/1.png')
    expect([ui.phase, ui.needsScreenRecordingPermission]).toEqual(['idle', true])

    host.on('capture_template', { template_ref: 'templates/new.png', template_path: '/data/templates/new.png' })
    await ui.openCaptureOverlay()
    await ui.submitFindTargetRect({ x: 0, y: 0, w: 10, h: 10 }, '/tmp/pavro/captures/1.png')
    expect([ui.phase, ui.hasTarget, ui.needsScreenRecordingPermission]).toEqual(['armed', true, false])
    expect(ui.findTargets.map((t) => t.ref)).toEqual(['templates/new.png'])

    await ui.removeFindTargetTag('templates/new.png')
    expect([ui.phase, ui.hasTarget]).toEqual(['idle', false])
    expect(host.argsOf('delete_template').at(-1)).toEqual({ templateRef: 'templates/new.png' })
  })

  it.each<[string, string, string]>([
    ['a region without detail', 'TEMPLATE_NO_DETAIL', 'errors.capture.noDetail'],
    ['any other failure', 'CAPTURE_WRITE_FAILED', 'errors.capture.failed'],
  ])('capture refused: %s says why on the toolbar and keeps no target', async (_name, code, key) => {
    const ui = useNewUiStore()
    ui.setSkill('find-click')
    await ui.openCaptureOverlay()
    host.fail('capture_template', code)
    const version = ui.actionErrorVersion
    await ui.submitFindTargetRect({ x: 0, y: 0, w: 10, h: 10 }, '/tmp/pavro/captures/1.png')
    expect([ui.phase, ui.hasTarget, ui.findTargets.length]).toEqual(['idle', false, 0])
    expect(ui.actionErrorMessageKey).toBe(key)
    expect(ui.actionErrorVersion).toBe(version + 1)
    expect(host.argsOf('set_config').some((args) => JSON.stringify(args).includes('templateSets'))).toBe(false)
  })

  it('switching skills is ignored while a run is shown as running', async () => {
    const ui = useNewUiStore()
    await ui.toggleMainAction('user')
    ui.setSkill('record')
    expect(ui.activeSkill).toBe('auto-click')
  })
})

describe('the phase follows the back end', () => {
  it.each<[string, unknown, string]>([
    ['the maximum duration', { status: 'Stopped', reason: 'max_duration' }, 'finish'],
    ['the panic hotkey', { status: 'Idle', reason: 'panic_hotkey' }, 'f8_stop'],
  ])('an auto-click run ended by %s returns to idle', async (_name, status, endReason) => {
    const ui = useNewUiStore()
    await ui.toggleMainAction('user')
    ui.onClickStatus({ status: 'Running', reason: null })
    expect(ui.phase).toBe('running')
    ui.onClickStatus(status as { status: string })
    expect(ui.phase).toBe('idle')
    expect(usage.at(-1)).toEqual(['run_end', expect.objectContaining({ run_type: 'auto_click', end_reason: endReason })])
  })

  it('a run that ends without an event is seen by the status watch', async () => {
    vi.useFakeTimers()
    const ui = useNewUiStore()
    await ui.toggleMainAction('user')
    host.on('get_status', { status: 'Running', reason: null })
    await vi.advanceTimersByTimeAsync(CLICK_STATUS_POLL_MS)
    expect(ui.phase).toBe('running')
    host.on('get_status', { status: 'Stopped', reason: 'max_duration' })
    await vi.advanceTimersByTimeAsync(CLICK_STATUS_POLL_MS)
    expect(ui.phase).toBe('idle')
    const polls = host.names().filter((name) => name === 'get_status').length
    await vi.advanceTimersByTimeAsync(CLICK_STATUS_POLL_MS * 3)
    expect(host.names().filter((name) => name === 'get_status')).toHaveLength(polls)
  })

  it('a find run that ends in the back end returns to armed; a late result of a stopped run does not end the next', async () => {
    const ui = await storeWithTarget()
    await ui.toggleMainAction('user')
    ui.onRuntimeInvoke(1)
    ui.onRuntimeResult({ status: 'Completed', stop_reason: null }, 1)
    expect(ui.phase).toBe('armed')
    expect(host.argsOf('set_config').at(-1)).toEqual({ behavior: { runtimeTrackingEnabled: false } })

    await ui.toggleMainAction('user')
    ui.onRuntimeInvoke(2)
    await ui.toggleMainAction('user') // stop: run 2's result comes later
    await ui.toggleMainAction('user')
    ui.onRuntimeResult({ status: 'Aborted', stop_reason: 'user_stop' }, 2)
    expect(ui.phase).toBe('running')
    ui.onRuntimeInvoke(3)
    ui.onRuntimeResult({ status: 'Failed', stop_reason: 'locate_failed', locate_error_code: 'CAPTURE_PERMISSION_DENIED' }, 3)
    expect([ui.phase, ui.needsScreenRecordingPermission]).toEqual(['armed', true])
  })
})

describe('a find run that fails by itself says why', () => {
  it.each<[string, Record<string, unknown>, string]>([
    ['its window is gone', { locate_error_code: 'WINDOW_GUARD_FAILED' }, 'errors.find.windowGone'],
    ['its window closed while tracking', { locate_error_code: 'WINDOW_RECT_UNAVAILABLE' }, 'errors.find.windowGone'],
    ['a damaged template', { locate_error_code: 'TEMPLATE_UNREADABLE' }, 'errors.find.templateUnreadable'],
    ['a template without detail', { locate_error_code: 'TEMPLATE_NO_DETAIL' }, 'errors.find.templateNoDetail'],
    ['a huge template', { locate_error_code: 'TEMPLATE_TOO_LARGE' }, 'errors.find.templateTooLarge'],
    ['a missing template', { locate_error_code: 'TEMPLATE_NOT_FOUND' }, 'errors.find.templateMissing'],
    ['nothing found after the retries', { locate_error_code: 'LOCATE_LOW_CONF', stop_reason: 'max_retry_exceeded' }, 'errors.find.notFound'],
    ['another error', { locate_error_code: 'READ_SCREEN_FAILED' }, 'errors.find.failed'],
  ])('%s', async (_name, result, key) => {
    const ui = await storeWithTarget()
    await ui.toggleMainAction('user')
    ui.onRuntimeInvoke(1)
    const version = ui.actionErrorVersion
    ui.onRuntimeResult({ status: 'Failed', ...result }, 1)
    expect([ui.phase, ui.actionErrorMessageKey, ui.actionErrorVersion]).toEqual(['armed', key, version + 1])
  })

  it('a run the user stopped, a finished one and a permission refusal show no failure', async () => {
    const ui = await storeWithTarget()
    await ui.toggleMainAction('user')
    ui.onRuntimeInvoke(1)
    await ui.toggleMainAction('user') // stopped by the user; its result comes later
    const version = ui.actionErrorVersion
    ui.onRuntimeResult({ status: 'Failed', locate_error_code: 'LOCATE_LOW_CONF' }, 1)
    ui.onRuntimeResult({ status: 'Completed', stop_reason: null }, 2)
    ui.onRuntimeResult({ status: 'Failed', locate_error_code: 'CAPTURE_PERMISSION_DENIED' }, 3)
    expect(ui.actionErrorVersion).toBe(version)
  })
})

describe('errors the back end answers reach the user', () => {
  it.each<[Skill, string, string, string]>([
    ['auto-click', 'start_click_unlimited', 'recording_active', 'errors.recordingActive'],
    ['record', 'start_recording', 'runtime_running', 'errors.runtimeRunning'],
    ['record', 'start_recording', 'clicker_running', 'errors.clickerRunning'],
    ['find-click', 'run_runtime_task', 'recording_active', 'errors.recordingActive'],
  ])('%s: %s failing with %s', async (skill, cmd, error, key) => {
    const ui = await storeWithTarget(skill)
    host.fail(cmd, error)
    await ui.toggleMainAction('user')
    expect([ui.lastActionError, ui.actionErrorMessageKey, ui.isRunning]).toEqual([error, key, false])
    const version = ui.actionErrorVersion
    await ui.toggleMainAction('user')
    expect(ui.actionErrorVersion).toBe(version + 1)
  })

  it('Start on a recording with nothing to play says so, without calling the back end', async () => {
    const ui = await storeWithTarget('record')
    const recording = useRecordingStore()
    recording.applyRecordingStart({ sessionId: 'empty' })
    recording.applyRecordingResult({ sessionId: 'empty', eventsCount: 3 })
    ui.setSelectedRecordingId('empty')
    await ui.toggleMainAction('hotkey')
    expect([ui.lastActionError, ui.actionErrorMessageKey, ui.isRunning]).toEqual(['recording_empty', 'errors.recordingEmpty', false])
    expect(host.names()).not.toContain('start_recording_replay')
  })

  it('an accessibility refusal of the click start raises the hint', async () => {
    const ui = useNewUiStore()
    host.fail('start_click_unlimited', 'ACCESSIBILITY_PERMISSION_DENIED')
    await ui.toggleMainAction('user')
    expect([ui.lastActionError, ui.needsAccessibilityPermission, ui.accessibilityHintVersion]).toEqual([
      'accessibility_permission_denied',
      true,
      1,
    ])
  })
})

describe('find targets', () => {
  // Screen points are logical on macOS and the screen's pixels elsewhere.
  it.each([
    ['macos', { x: 63, y: 108 }],
    ['linux', { x: 125, y: 215 }],
  ])('the window under a captured target is looked up in the screen points of %s', async (platform, point) => {
    host.on('plugin:window|scale_factor', 2)
    host.on('get_platform', platform)
    const ui = useNewUiStore()
    ui.setSkill('find-click')
    await ui.openCaptureOverlay()
    await ui.submitFindTargetRect({ x: 100, y: 200, w: 50, h: 30 }, '/tmp/pavro/captures/1.png')
    expect(host.argsOf('get_window_guard_for_point')).toEqual([point])
    const set = config.behavior.templateSets![0]
    expect(set.windowTarget).toEqual({ hwnd: 7, pid: 70, title: 'Target' })
    expect(set.variants[0].targetSpec).toEqual({
      match: { threshold: 0.75, colorGate: { enabled: true, maxHueDelta: 20, minSaturation: 0.2, minValue: 0.2, minCoverage: 0.1 } },
      captureRect: { x: 100, y: 200, w: 50, h: 30 },
    })
  })

  it.each<[string, string, string, boolean]>([
    ['the active target keeps the new reference active', 'templates/a.png', 'templates/new.png', true],
    ['a target that is not active keeps the old active reference', 'templates/b.png', 'templates/b.png', true],
    ['a capture answered with the same reference deletes nothing', 'templates/a.png', 'templates/a.png', false],
  ])('re-picking: %s', async (_name, active, expectedActive, deletes) => {
    withTargets(['templates/a.png', 'templates/b.png'], active)
    if (!deletes) host.on('capture_template', { template_ref: 'templates/a.png', template_path: '/data/templates/a.png' })
    const ui = startedStore('find-click')
    await ui.initFindTargetsFromConfig()
    await ui.openCaptureOverlayForReplace('templates/a.png')
    await ui.submitFindTargetRect({ x: 0, y: 0, w: 10, h: 10 })
    expect(config.behavior.modeState!.dynamicTrack!.activeTemplateRef).toBe(expectedActive)
    expect(host.argsOf('delete_template')).toEqual(deletes ? [{ templateRef: 'templates/a.png' }] : [])
    expect(ui.findTargets.map((t) => t.ref)).toEqual([deletes ? 'templates/new.png' : 'templates/a.png'])
    // the replaced variant's accuracy carries over
    expect(ui.findAccuracy).toBe(80)
  })

  it('loads the target from the settings with its thumbnail under the data folder', async () => {
    withTargets(['templates/a.png'])
    const ui = startedStore('find-click')
    await ui.initFindTargetsFromConfig()
    expect(ui.findTargets.map((t) => t.imageUrl)).toEqual([`asset://localhost/${encodeURIComponent('/data/templates/a.png')}`])
    expect([ui.phase, ui.hasTarget, ui.findAccuracy]).toEqual(['armed', true, 80])
  })

  it('accuracy is clamped, shown at once and written as a threshold', async () => {
    const ui = await storeWithTarget()
    await ui.updateFindAccuracy(12)
    expect(ui.findAccuracy).toBe(30)
    expect(config.behavior.templateSets![0].variants[0].targetSpec!.match!.threshold).toBe(0.3)
    await ui.updateFindAccuracy(86.6)
    expect(config.behavior.templateSets![0].variants[0].targetSpec).toMatchObject({
      match: { threshold: 0.87 },
      captureRect: { x: 0, y: 0, w: 5, h: 5 },
    })
  })
})

describe('accuracy saving', () => {
  it('writes a change once it rests, one write at a time, the newest value last', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const ui = await storeWithTarget()
    const gates: Array<() => void> = []
    let inFlight = 0
    let most = 0
    host.on('set_config', async (args: Record<string, unknown>) => {
      inFlight += 1
      most = Math.max(most, inFlight)
      await new Promise<void>((resolve) => gates.push(resolve))
      config.behavior = { ...config.behavior, ...(args.behavior as BehaviorConfig) }
      inFlight -= 1
      return config
    })
    const written = () =>
      host.argsOf('set_config').map((args) => (args.behavior as BehaviorConfig).templateSets![0].variants[0].targetSpec!.match!.threshold)
    const release = async () => {
      gates.shift()!()
      await vi.advanceTimersByTimeAsync(0)
    }

    for (const percent of [40, 50, 60]) {
      void ui.updateFindAccuracy(percent)
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(ui.findAccuracy).toBe(60)
    expect(written()).toEqual([])
    await vi.advanceTimersByTimeAsync(ACCURACY_SAVE_DELAY_MS)
    expect(written()).toEqual([0.6])

    // newer values while that write is on its way wait for it; a refresh meanwhile keeps them
    void ui.updateFindAccuracy(35)
    const newest = ui.updateFindAccuracy(90)
    await vi.advanceTimersByTimeAsync(ACCURACY_SAVE_DELAY_MS)
    await ui.openTargetAccuracy()
    expect(ui.findAccuracy).toBe(90)
    expect(written()).toEqual([0.6])
    await release()
    expect(written()).toEqual([0.6, 0.9])
    await release()
    await newest
    expect(config.behavior.templateSets![0].variants[0].targetSpec!.match!.threshold).toBe(0.9)

    // closing the dialog writes a waiting value at once
    void ui.updateFindAccuracy(70)
    ui.closeTargetAccuracy()
    await vi.advanceTimersByTimeAsync(0)
    expect(written()).toEqual([0.6, 0.9, 0.7])
    await release()
    expect(most).toBe(1)
  })
})

describe('stored preferences', () => {
  it.each<[string, string | null, { mode: string; count: number }]>([
    ['nothing', null, { mode: 'fixed', count: 1 }],
    ['not JSON', '{', { mode: 'fixed', count: 1 }],
    ['an empty object', '{}', { mode: 'loop', count: 1 }],
    ['a fractional count', '{"mode":"fixed","count":12.6}', { mode: 'fixed', count: 13 }],
    ['a zero count', '{"mode":"fixed","count":0}', { mode: 'fixed', count: 1 }],
    ['a huge count', '{"mode":"loop","count":100000}', { mode: 'loop', count: 9999 }],
    ['a count of 20000', '{"mode":"fixed","count":20000}', { mode: 'fixed', count: 9999 }],
  ])('replay settings from %s', (_name, text, expected) => {
    if (text !== null) localStorage.setItem(REPLAY_SETTINGS_KEY, text)
    expect(useNewUiStore().replaySettings).toEqual(expected)
  })

  it('replay count and mode are normalised and stored', () => {
    const ui = useNewUiStore()
    ui.setReplayCount(Number.NaN)
    expect(ui.replaySettings.count).toBe(1)
    ui.setReplayMode('loop')
    ui.setReplayCount(20000)
    expect(JSON.parse(localStorage.getItem(REPLAY_SETTINGS_KEY)!)).toEqual({ mode: 'loop', count: 9999 })
  })

  it('analytics run ids count from 1 and restart from a bad stored value', async () => {
    const ui = useNewUiStore()
    await ui.toggleMainAction('user')
    expect(usage.find(([event]) => event === 'run_start')![1].run_id).toMatch(/^run_\d+_001$/)
    expect(localStorage.getItem(RUN_SEQ_KEY)).toBe('2')
    localStorage.setItem(RUN_SEQ_KEY, '-4')
    await ui.toggleMainAction('user')
    await ui.toggleMainAction('user')
    expect(usage.filter(([event]) => event === 'run_start').at(-1)![1].run_id).toMatch(/_001$/)
  })

  it('the chosen skill is restored without calling the back end', () => {
    localStorage.setItem('pavro-new-skill', 'record')
    const ui = useNewUiStore()
    ui.initSkill()
    ui.initClickerMode()
    expect([ui.activeSkill, localStorage.getItem('pavro-clicker-mode')]).toEqual(['record', 'free'])
    expect(host.calls).toEqual([])
  })
})

it.each<[string | null, string | null, string]>([
  ['completed', null, 'finish'],
  ['', 'hotkey', 'f8_stop'],
  ['', 'user', 'error'],
  ['aborted', 'window_closed', 'close'],
  ['Stopped', 'max_duration', 'finish'],
  ['aborted', 'skill-switch', 'switch_skill'],
])('endReasonFor(%j, %j) is %j', (status, reason, expected) => {
  expect(endReasonFor(status, reason)).toBe(expected)
})

describe('runs the back end reports', () => {
  const idle = { clicking: false, clickRunId: 0, runtime: false, recorder: 'Idle', recordingSessionId: null, recordingRunId: null, recordingStartedAt: null, replayRunId: null } as const

  it.each<[string, Record<string, unknown>, Skill, string]>([
    ['an auto-click run', { clicking: true, clickRunId: 3 }, 'auto-click', 'Idle'],
    ['a find-and-click task', { runtime: true }, 'find-click', 'Idle'],
    ['a recording', { recorder: 'Recording', recordingSessionId: 's9', recordingRunId: 1000008 }, 'record', 'Recording'],
    ['a replay', { recorder: 'Replaying', replayRunId: 2000000, replaySessionId: 's1' }, 'record', 'Replaying'],
  ])('a page loaded while %s runs shows it running, whatever skill it had', (_name, state, skill, recorder) => {
    const ui = startedStore(skill === 'record' ? 'auto-click' : 'record')
    ui.applyRunState({ ...idle, ...state } as never)
    expect(ui.activeSkill).toBe(skill)
    expect(ui.isRunning).toBe(true)
    expect(useRecordingStore().status).toBe(recorder)
    expect(localStorage.getItem('pavro-new-skill')).toBe(skill)
  })

  it('a page loaded while nothing runs stays as it was', () => {
    const ui = startedStore('record')
    ui.applyRunState({ ...idle } as never)
    expect(ui.activeSkill).toBe('record')
    expect(ui.isRunning).toBe(false)
  })

  it('after a reload, one press stops the run the page did not start', async () => {
    const ui = startedStore('auto-click')
    ui.applyRunState({ ...idle, clicking: true, clickRunId: 3 } as never)
    await ui.toggleMainAction('user')
    expect(withoutPlugins()).toEqual(['stop_click'])
    expect(ui.phase).toBe('idle')
  })

  it('runs the back end stopped show idle without a command, as the page stop would', async () => {
    const ui = startedStore('auto-click')
    await ui.toggleMainAction('hotkey')
    host.calls.length = 0
    ui.onRunState({ reason: 'hotkey', stopped: ['click'], state: { ...idle }, recordingResult: null } as never)
    expect(ui.phase).toBe('idle')
    expect(usage.at(-1)).toEqual(['run_end', expect.objectContaining({ run_type: 'auto_click', end_reason: 'f8_stop' })])

    const finder = await storeWithTarget()
    await finder.toggleMainAction('user')
    host.calls.length = 0
    finder.onRunState({ reason: 'hotkey', stopped: ['runtime'], state: { ...idle }, recordingResult: null } as never)
    expect(finder.phase).toBe('armed')
    await Promise.resolve()
    expect(host.argsOf('set_config')).toEqual([{ behavior: { runtimeTrackingEnabled: false } }])
    expect(withoutPlugins()).not.toContain('stop_runtime_task')
  })

  it('a recording ended by panic keeps every event the back end answered', async () => {
    const ui = startedStore('record')
    const recording = useRecordingStore()
    await ui.toggleMainAction('user')
    recording.appendTraceEvent('s1', { eventType: 'key.down', timeMs: 1, ts: 'x' })
    const events = [1, 2, 3].map((timeMs) => ({ eventType: 'mouse.move', timeMs, ts: 'x' }))
    ui.onRunState({
      reason: 'panic_hotkey',
      stopped: ['recording'],
      state: { ...idle },
      recordingResult: { sessionId: 's1', runId: 1000001, status: 'completed', stopReason: 'panic_hotkey', eventsCount: 3, durationMs: 5, endedAt: 'x', events },
    } as never)
    expect(recording.status).toBe('Idle')
    expect(recording.sessionsById.s1.events).toHaveLength(3)
    expect(ui.isRunning).toBe(false)
  })
})
