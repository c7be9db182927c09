// The main window's hotkey wiring against a fake back end: saving, capture mode and
// registration failures.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent } from 'vue'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { useNewUiStore } from '../stores/newUi'
import { BLUR_SETTLE_MS } from '../composables/closeOnBlur'
import { FN_HINT_KEY, FN_HINT_MS, useHotkeyWiring } from './hotkeyWiring'

let host: FakeHost
let wrapper: VueWrapper | null = null
let toasts: Array<[string, string]>
let clock: number

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key)

function setup(options: { systemSettings?: boolean } = {}) {
  const pinia = createPinia()
  setActivePinia(pinia)
  let wiring!: ReturnType<typeof useHotkeyWiring>
  const preferences: Array<Record<string, unknown>> = []
  const Host = defineComponent({
    setup() {
      const ui = useNewUiStore()
      wiring = useHotkeyWiring({
        ui,
        t,
        toast: { error: (text) => toasts.push(['error', text]), success: (text) => toasts.push(['success', text]) },
        applyPreference: (preference) => {
          preferences.push(preference)
          wiring.setHotkeys(preference.hotkeys)
        },
        now: () => clock,
        ...(options.systemSettings === undefined ? {} : { systemSettings: () => options.systemSettings! }),
      })
      wiring.start()
      return () => null
    },
  })
  wrapper = mount(Host, { global: { plugins: [pinia] } })
  return { hk: wiring, ui: useNewUiStore(), preferences }
}

function blurFor(ms: number) {
  window.dispatchEvent(new Event('blur'))
  vi.advanceTimersByTime(ms)
}

const captureCalls = () => host.argsOf('set_hotkey_capture_mode').map((a) => a.enabled)
const answer = (hotkeys: Record<string, string>) => ({
  behavior: {},
  preference: { theme: 'light', hotkeys: { startStop: 'F8', panicStop: 'CTRL+F8', recordNew: 'F9', toggleWindow: 'F2', ...hotkeys } },
})

beforeEach(() => {
  localStorage.clear()
  toasts = []
  clock = 10_000
  host = installFakeHost({ set_hotkey_capture_mode: null, take_hotkey_register_failures: [] })
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'info').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  host.uninstall()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('saving a hotkey', () => {
  it('from the toolbar shows the new hotkey at once and keeps the answer', async () => {
    host.on('set_config', (args: Record<string, unknown>) => {
      expect(args).toEqual({ preference: { hotkeys: { startStop: 'F7' } } })
      return answer({ startStop: 'F7' })
    })
    const { hk, ui } = setup()
    const saving = hk.applyHotkeys({ startStop: 'F7' }, 'topbar')
    expect(hk.hotkeys.value.startStop).toBe('F7')
    await saving
    expect(ui.startStopHotkey).toBe('F7')
    expect(toasts).toEqual([['success', 'newMode.hotkeys.applied']])
  })

  it.each([
    ['topbar', 'newMode.hotkeys.occupied'],
    ['settings', 'newMode.hotkeys.applyBlockedByOccupied'],
  ] as const)('that fails from the %s restores the old hotkey and says why', async (source, message) => {
    host.fail('set_config', 'failed to apply hotkeys: ALT+F4 (Failed to register start/stop hotkey: the shortcut is already taken by another program)')
    const { hk, ui } = setup()
    await hk.applyHotkeys({ startStop: 'ALT+F4' }, source)
    expect(hk.hotkeys.value.startStop).toBe('F8')
    expect(ui.startStopHotkey).toBe('F8')
    if (source === 'topbar') {
      expect(toasts).toEqual([['error', message]])
    } else {
      expect(toasts).toEqual([])
      expect([hk.hotkeyApplyError.value, hk.hotkeyApplyErrorSeq.value]).toEqual([message, 1])
    }
  })
})

describe('capture mode', () => {
  it('is switched on and off with the editors, and off when the settings dialog closes', async () => {
    const { hk, ui } = setup()
    ui.openSettings()
    await flushPromises()
    hk.onCaptureStateChange(true)
    expect(hk.hotkeyCaptureActive.value).toBe(true)
    ui.closeSettings()
    await flushPromises()
    expect(captureCalls()).toEqual([true, false])
    expect(hk.hotkeyCaptureActive.value).toBe(false)
    // Known to be off: closing again sends nothing.
    hk.onCaptureStateChange(false)
    await flushPromises()
    expect(captureCalls()).toEqual([true, false])
  })

  it.each([
    ['the editor closes', (hk: ReturnType<typeof useHotkeyWiring>) => hk.onCaptureStateChange(false)],
    ['the window loses focus', () => blurFor(BLUR_SETTLE_MS)],
  ])('is switched off when %s, and a failure to do so is shown and tried again', async (_, end) => {
    vi.useFakeTimers()
    const { hk } = setup()
    hk.onCaptureStateChange(true)
    await flushPromises()
    host.fail('set_hotkey_capture_mode', 'back end gone')
    end(hk)
    await flushPromises()
    expect(captureCalls()).toEqual([true, false])
    expect(toasts).toEqual([['error', 'errors.hotkeyCaptureOffFailed']])
    // Still possibly on: the next chance tries again, and a success ends the retries.
    host.on('set_hotkey_capture_mode', null)
    blurFor(BLUR_SETTLE_MS)
    await flushPromises()
    blurFor(BLUR_SETTLE_MS)
    await flushPromises()
    expect(captureCalls()).toEqual([true, false, false])
  })

  it('stays on through the short blur of a registered hotkey being pressed', async () => {
    vi.useFakeTimers()
    const { hk } = setup()
    hk.onCaptureStateChange(true)
    window.dispatchEvent(new Event('blur'))
    vi.advanceTimersByTime(100)
    window.dispatchEvent(new Event('focus'))
    vi.advanceTimersByTime(BLUR_SETTLE_MS * 2)
    await flushPromises()
    expect([captureCalls(), hk.hotkeyCaptureActive.value]).toEqual([[true], true])
  })

  it('is switched off when the page goes away or the window is removed', async () => {
    const { hk } = setup()
    hk.onCaptureStateChange(true)
    await flushPromises()
    host.fail('set_hotkey_capture_mode', 'back end gone')
    window.dispatchEvent(new Event('pagehide'))
    await flushPromises()
    expect(captureCalls()).toEqual([true, false])

    // Still possibly on after that failure: removing the window tries once more.
    wrapper!.unmount()
    wrapper = null
    await flushPromises()
    expect(captureCalls()).toEqual([true, false, false])
    expect(toasts).toEqual([]) // nobody left to tell
  })

  it('passes captured input on to the editors only while one captures', async () => {
    const { hk } = setup()
    const seen: unknown[] = []
    const listener = (event: Event) => seen.push((event as CustomEvent).detail)
    window.addEventListener('pavro-hotkey-capture', listener)
    host.emit('hotkey-capture-input', { hotkey: 'F8' })
    hk.listenCaptureInput()
    host.emit('hotkey-capture-input', { hotkey: 'F8' })
    hk.onCaptureStateChange(true)
    host.emit('hotkey-capture-input', { hotkey: ' ctrl+mouse_x1 ' })
    host.emit('hotkey-capture-input', { hotkey: '  ' })
    window.removeEventListener('pavro-hotkey-capture', listener)
    expect(seen).toEqual([{ hotkey: 'CTRL+MOUSE_X1' }])
  })
})

describe('registration failures', () => {
  const taken = (hotkey: string, name = 'record') => ({
    hotkey,
    reason: `Failed to register ${name} hotkey: the shortcut is already taken by another program`,
  })

  it('pending at start are shown; a start/stop hotkey held elsewhere opens the warning instead', async () => {
    host.on('take_hotkey_register_failures', [taken('F9'), taken('F8', 'start/stop')])
    const { hk } = setup()
    await hk.startFailureReports()
    expect(toasts).toEqual([['error', 'errors.hotkeyRegisterFailed {"hotkey":"F9","reason":"newMode.hotkeys.occupied"}']])
    expect([hk.hotkeyWarningOpen.value, hk.hotkeyWarningText.value]).toEqual([true, 'F8'])
    hk.dismissWarning()
    expect(hk.startStopHotkeyWarning.value).toBe(true)
    // A new start/stop text clears the toolbar's mark.
    hk.setHotkeys({ startStop: 'F7' })
    await flushPromises()
    expect(hk.startStopHotkeyWarning.value).toBe(false)
  })

  it('the same failure twice within 1,200 ms shows one toast', async () => {
    const { hk } = setup()
    await hk.startFailureReports()
    host.emit('hotkey-register-failed', taken('CTRL+MOUSE_X1'))
    clock += 1000
    host.emit('hotkey-register-failed', taken('CTRL+MOUSE_X1'))
    clock += 1300
    host.emit('hotkey-register-failed', taken('CTRL+MOUSE_X1'))
    expect(toasts.map(([, text]) => text)).toEqual([
      'errors.hotkeyRegisterFailed {"hotkey":"Ctrl + Mouse X1","reason":"newMode.hotkeys.occupied"}',
      'errors.hotkeyRegisterFailed {"hotkey":"Ctrl + Mouse X1","reason":"newMode.hotkeys.occupied"}',
    ])
  })

  it('arriving while an editor is open are kept and shown once it closes', async () => {
    const { hk, ui } = setup()
    await hk.startFailureReports()
    hk.openHotkeyEditor({ source: 'click', field: 'recordNew' })
    host.emit('hotkey-register-failed', taken('F2', 'toggle window'))
    host.emit('hotkey-register-failed', taken('F2', 'toggle window'))
    ui.openSettings() // closes the toolbar editor, and keeps holding
    await flushPromises()
    expect(hk.hotkeyEditorOpen.value).toBe(false)
    expect(toasts).toEqual([])
    ui.closeSettings()
    await flushPromises()
    expect(toasts).toEqual([['error', 'errors.hotkeyRegisterFailed {"hotkey":"F2","reason":"newMode.hotkeys.occupied"}']])
  })

  it('of the hotkey a failed save was about are left to the save message', async () => {
    let fail!: (error: string) => void
    host.on('set_config', () => new Promise((_, reject) => (fail = reject)))
    const { hk } = setup()
    await hk.startFailureReports()
    const saving = hk.applyHotkeys({ recordNew: 'ALT+F4' }, 'topbar')
    host.emit('hotkey-register-failed', taken('ALT+F4'))
    host.emit('hotkey-register-failed', taken('F2', 'toggle window'))
    fail('failed to apply hotkeys: ALT+F4 (Failed to register record hotkey: the shortcut is already taken by another program)')
    await saving
    await flushPromises()
    // One that arrives just after the answer is left out too.
    host.emit('hotkey-register-failed', taken('ALT+F4'))
    expect(toasts.map(([, text]) => text)).toEqual([
      'newMode.hotkeys.occupied',
      'errors.hotkeyRegisterFailed {"hotkey":"F2","reason":"newMode.hotkeys.occupied"}',
    ])
  })

  it('a refused Input Monitoring permission asks for it at once, even while an editor is open', async () => {
    const { hk } = setup()
    await hk.startFailureReports()
    hk.onCaptureStateChange(true)
    host.emit('hotkey-register-failed', { hotkey: 'MOUSE_HOTKEY_CAPTURE', reason: 'INPUT_MONITORING_PERMISSION_DENIED' })
    expect(toasts).toEqual([['error', 'errors.inputMonitoringRequired']])
  })

  it('without System Settings (X11) the requirement names what the display server lacks', async () => {
    const { hk } = setup({ systemSettings: false })
    await hk.startFailureReports()
    hk.onCaptureStateChange(true)
    host.emit('hotkey-register-failed', { hotkey: 'MOUSE_HOTKEY_CAPTURE', reason: 'INPUT_MONITORING_PERMISSION_DENIED' })
    hk.onCaptureStateChange(false)
    host.on('set_config', () => Promise.reject('input_monitoring_permission_denied'))
    await hk.applyHotkeys({ recordNew: 'MOUSE_X1' }, 'topbar')
    expect(toasts.length).toBeGreaterThan(1)
    expect(toasts.every(([, text]) => text === 'errors.x11.inputMonitoringRequired')).toBe(true)
  })
})

describe('the toolbar editor and the Fn hint', () => {
  it('opens unless a run is shown, and a hover does not push an open dialog aside', () => {
    const { hk, ui } = setup()
    ui.openFeedback()
    hk.openHotkeyEditor({ source: 'hover', field: 'recordNew' })
    expect(hk.hotkeyEditorOpen.value).toBe(false)
    hk.openHotkeyEditor({ source: 'click', field: 'recordNew' })
    expect([hk.hotkeyEditorOpen.value, hk.hotkeyEditorField.value, ui.showFeedback]).toEqual([true, 'recordNew', false])
    hk.closeHotkeyEditor()
    ui.phase = 'running'
    hk.openHotkeyEditor('click')
    expect(hk.hotkeyEditorOpen.value).toBe(false)
  })

  it('the hint shows once, after a start from the toolbar with F1 to F12, for 4.2 s', async () => {
    vi.useFakeTimers()
    const { hk, ui } = setup()
    ui.lastMainActionTrigger = 'hotkey'
    ui.phase = 'running'
    await flushPromises()
    expect(hk.fnHintOpen.value).toBe(false)
    ui.phase = 'idle'
    ui.lastMainActionTrigger = 'user'
    await flushPromises()
    ui.phase = 'running'
    await flushPromises()
    expect([hk.fnHintOpen.value, hk.fnHintText.value, localStorage.getItem(FN_HINT_KEY)]).toEqual([true, 'F8', '1'])
    vi.advanceTimersByTime(FN_HINT_MS)
    expect(hk.fnHintOpen.value).toBe(false)
    ui.phase = 'idle'
    await flushPromises()
    ui.phase = 'running'
    await flushPromises()
    expect(hk.fnHintOpen.value).toBe(false)
  })
})
