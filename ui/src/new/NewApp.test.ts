import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { NMessageProvider } from 'naive-ui'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { createPageI18n } from '../i18n'
import { useThemeMode } from '../styles/theme'
import { useNewUiStore } from '../stores/newUi'
import NewApp from './NewApp.vue'
import { closeWindowMenu } from '../components/windowMenu'

let host: FakeHost
const mounted: Array<{ unmount(): void }> = []

const config = (preference: Record<string, unknown>) => ({ behavior: {}, preference: { hotkeys: { startStop: 'F8', recordNew: 'F9' }, ...preference } })

async function mountApp() {
  const pinia = createPinia()
  setActivePinia(pinia)
  const root = document.createElement('div')
  root.id = 'new-root'
  document.body.appendChild(root)
  const i18n = createPageI18n('en-US')
  const wrapper = mount(
    defineComponent({ render: () => h(NMessageProvider, null, { default: () => h(NewApp) }) }),
    { global: { plugins: [pinia, i18n] }, attachTo: root },
  )
  mounted.push(wrapper)
  await flushPromises()
  return { wrapper, ui: useNewUiStore(), i18n, root }
}

function press(key: string, init: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true, ...init })
  window.dispatchEvent(event)
  return event
}

beforeEach(() => {
  localStorage.clear()
  host = installFakeHost({
    get_config: config({ language: 'en-US', theme: 'light' }),
    get_platform: 'linux',
    check_accessibility_permission: true,
    check_input_monitoring_permission: true,
    start_click_unlimited: { status: 'Running', reason: null },
    get_status: { status: 'Running', reason: null },
    start_recording: { session_id: 's1', run_id: 1 },
    'plugin:window|inner_size': { width: 680, height: 106 },
    'plugin:window|scale_factor': 1,
  })
})

afterEach(() => {
  // Pages of earlier tests must not keep answering window events.
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
  host.uninstall()
  document.body.innerHTML = ''
  useThemeMode().setThemeMode('light')
})

describe('NewApp', () => {
  it('takes the start/stop hotkey only when it is meant for this window', async () => {
    const { ui } = await mountApp()
    host.emit('hotkey-apply-and-toggle', { target_window: 'fx_overlay' })
    await flushPromises()
    expect(host.names()).not.toContain('start_click_unlimited')
    host.emit('hotkey-apply-and-toggle', { needs_apply: true })
    await flushPromises()
    expect(host.names()).toContain('start_click_unlimited')
    expect(ui.isRunning).toBe(true)
    expect(ui.lastMainActionTrigger).toBe('hotkey')
  })

  it('opens the capture overlay from the hotkey only once the window is back at its size', async () => {
    const { ui } = await mountApp()
    await new Promise((resolve) => setTimeout(resolve, 100)) // the first fit of the width
    await flushPromises()
    const resized = host.argsOf('plugin:window|set_size').at(-1) as { width: number; height: number } | undefined
    expect(resized).toBeDefined()
    let inner = { width: 1, height: 1 } // still leaving an older size
    host.on('plugin:window|inner_size', () => inner)
    ui.activeSkill = 'find-click'
    await flushPromises()
    host.emit('hotkey-apply-and-toggle', {})
    host.emit('hotkey-apply-and-toggle', {})
    await new Promise((resolve) => setTimeout(resolve, 100))
    await flushPromises()
    expect(host.names()).not.toContain('show_fx_capture_overlay')
    inner = { width: resized!.width, height: resized!.height }
    await new Promise((resolve) => setTimeout(resolve, 100))
    await flushPromises()
    expect(host.names().filter((n) => n === 'show_fx_capture_overlay')).toHaveLength(1)
  })

  it('says so when the back end gives a capture up, in either language, and not for a plain cancel', async () => {
    const { i18n } = await mountApp()
    const toasts = () => Array.from(document.querySelectorAll('.n-message'), (el) => el.textContent?.trim())
    host.emit('fx-capture-cancel', {})
    await flushPromises()
    expect(toasts()).toEqual([])
    host.emit('fx-capture-cancel', { reason: 'overlay_page_ended' })
    await flushPromises()
    expect(toasts()).toEqual(['The capture screen stopped working and was closed. Press Select to try again.'])
    i18n.global.locale.value = 'zh-CN'
    host.emit('fx-capture-cancel', { reason: 'overlay_page_unresponsive' })
    await flushPromises()
    expect(toasts()).toContain('截取界面已停止响应并已关闭，请按“选择”重试。')
  })

  it('ignores the record hotkey during an auto-click run and records from idle', async () => {
    const { ui } = await mountApp()
    ui.phase = 'running'
    host.emit('hotkey-record-new', {})
    await flushPromises()
    expect(ui.activeSkill).toBe('auto-click')
    expect(host.names()).not.toContain('start_recording')

    ui.phase = 'idle'
    host.emit('hotkey-record-new', {})
    await flushPromises()
    expect(ui.activeSkill).toBe('record')
    expect(host.names()).toContain('start_recording')
  })

  it('closes the topmost open thing on Escape, one at a time', async () => {
    const { ui } = await mountApp()
    ui.openSettings()
    ui.setFindPreviewOpen(true)
    ui.skillMenuOpen = true
    expect(press('Escape').defaultPrevented).toBe(true)
    expect([ui.showFindPreview, ui.showSettings, ui.skillMenuOpen]).toEqual([false, true, true])
    press('Escape', { shiftKey: true })
    expect(ui.showSettings).toBe(true)
    press('Escape')
    expect([ui.showSettings, ui.skillMenuOpen]).toEqual([false, true])
    press('Escape')
    expect(ui.skillMenuOpen).toBe(false)
    expect(press('Escape').defaultPrevented).toBe(false)
  })

  it('opens settings or feedback from the application menu', async () => {
    const { ui } = await mountApp()
    ui.setFindPreviewOpen(true)
    host.emit('app-menu-action', { action: 'open-feedback' })
    expect([ui.showFeedback, ui.showFindPreview]).toEqual([true, false])
    host.emit('app-menu-action', { action: 'open-settings' })
    expect(ui.showSettings).toBe(true)
  })

  it('follows the settings, or the stored choice when they cannot be read', async () => {
    host.on('get_config', config({ language: 'zh-CN', theme: 'dark' }))
    localStorage.setItem('pavro-new-lang', 'en-US')
    const first = await mountApp()
    expect(first.i18n.global.locale.value).toBe('zh-CN')
    expect(document.documentElement.getAttribute('lang')).toBe('zh-CN')
    expect(first.root.className).toContain('theme-dark')
    expect(first.wrapper.get('.new-primary-btn').text()).toBe('开始')
    first.wrapper.unmount()
    document.body.innerHTML = ''
    useThemeMode().setThemeMode('light')

    host.fail('get_config', 'no settings')
    localStorage.setItem('pavro-new-lang', 'zh-CN')
    localStorage.setItem('pavro-new-theme', 'sepia')
    const second = await mountApp()
    expect(second.i18n.global.locale.value).toBe('zh-CN')
    expect(second.root.className).toContain('theme-light')

    second.wrapper.unmount()
    document.body.innerHTML = ''
    localStorage.setItem('pavro-new-lang', 'de-DE')
    const third = await mountApp()
    expect(third.i18n.global.locale.value).toBe('en-US')
  })

  it.each([true, false])('saves a preference picked in the settings (save works: %s)', async (saves) => {
    let stored = config({ language: 'en-US', theme: 'light', closeButtonBehavior: 'minimizeToTray' })
    if (saves)
      host.on('set_config', (args: Record<string, unknown>) => {
        stored = { ...stored, preference: { ...stored.preference, ...(args.preference as object) } }
        return stored
      })
    else host.fail('set_config', 'disk full')
    const { wrapper, ui, i18n, root } = await mountApp()
    ui.openSettings()
    await flushPromises()
    await wrapper.get('[data-value="zh-CN"]').trigger('click')
    await wrapper.get('[data-value="dark"]').trigger('click')
    await wrapper.get('[data-value="exitApplication"]').trigger('click')
    await flushPromises()

    expect(host.argsOf('set_config')).toEqual([
      { preference: { language: 'zh-CN' } },
      { preference: { theme: 'dark' } },
      { preference: { closeButtonBehavior: 'exitApplication' } },
    ])
    // Either way the choice is in effect, the toolbar included.
    expect(i18n.global.locale.value).toBe('zh-CN')
    expect(wrapper.get('.new-primary-btn').text()).toBe('开始')
    expect(root.className).toContain('theme-dark')
    expect(ui.closeButtonBehavior).toBe('exitApplication')
    // Only a failed save falls back to browser storage, and never for the close button.
    expect(Object.keys({ ...localStorage }).filter((k) => k.startsWith('pavro-new-')).sort()).toEqual(
      saves ? [] : ['pavro-new-lang', 'pavro-new-theme'],
    )
    if (!saves) expect([localStorage.getItem('pavro-new-lang'), localStorage.getItem('pavro-new-theme')]).toEqual(['zh-CN', 'dark'])
    wrapper.unmount()
  })

  it('sizes the window within 620 to 680 and grows it for the palette', async () => {
    const { ui } = await mountApp()
    const sizes = () => host.argsOf('plugin:window|set_size') as Array<{ width: number; height: number }>
    await new Promise((r) => setTimeout(r, 100))
    await flushPromises()
    ui.toggleSkillMenu()
    await new Promise((r) => setTimeout(r, 100))
    await flushPromises()
    expect(sizes().length).toBeGreaterThan(0)
    for (const size of sizes()) expect(size.width).toBeGreaterThanOrEqual(620)
    for (const size of sizes()) expect(size.width).toBeLessThanOrEqual(680)
    expect(document.getElementById('new-root')!.classList.contains('is-expanded')).toBe(true)
  })

  it('mounts the four settings dialogs on the store flags, each by its own class', async () => {
    const { ui, wrapper } = await mountApp()
    const cases: Array<[() => unknown, string]> = [
      [() => ui.openAutoClickSettings(), '.new-auto-click-modal'],
      [() => ui.openTargetAccuracy(), '.new-accuracy-modal'],
      [() => ui.openSelectRecording(), '.new-recording-modal'],
      [() => ui.openReplaySettings(), '.new-replay-settings-modal'],
    ]
    for (const [open, selector] of cases) {
      await open()
      await flushPromises()
      expect(wrapper.findAll('.new-modal').map((el) => el.classes().find((c) => c !== 'new-modal'))).toEqual([selector.slice(1)])
      await wrapper.find('.new-modal-backdrop').trigger('click')
      await flushPromises()
      expect(wrapper.find('.new-modal').exists()).toBe(false)
    }
    await ui.openReplaySettings()
    await flushPromises()
    await wrapper.findAll('.new-replay-settings-stepper-btn')[1].trigger('click')
    expect(ui.replaySettings).toEqual({ mode: 'fixed', count: 2 })
  })
})

describe('the window menu and dialog focus', () => {
  afterEach(() => closeWindowMenu())
  // A key pressed where focus is, as the engine delivers it.
  const key = (k: string, init: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent('keydown', { key: k, cancelable: true, bubbles: true, ...init })
    ;(document.activeElement ?? document.body).dispatchEvent(event)
    return event
  }
  const rightClick = (target: Element) =>
    target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 }))

  it('a right click opens Settings, Feedback and Quit; Settings opens the dialog with focus inside it', async () => {
    const { ui, wrapper } = await mountApp()
    const before = document.querySelector<HTMLElement>('.new-primary-btn')!
    before.focus()
    rightClick(before)
    await flushPromises()
    const items = Array.from(document.querySelectorAll('.new-window-menu-item'), (el) =>
      Array.from(el.querySelectorAll('.new-window-menu-label, .new-window-menu-keys'), (part) => part.textContent).join(' '),
    )
    expect(items).toEqual(['Settings… Ctrl+,', 'Feedback…', 'Quit Pavro Auto Clicker Ctrl+Q'])
    expect(document.activeElement?.classList.contains('new-window-menu-item')).toBe(true)

    document.querySelector<HTMLElement>('[data-action="open-settings"]')!.click()
    await flushPromises()
    expect(ui.showSettings).toBe(true)
    expect(document.querySelector('.new-window-menu')).toBeNull()
    const dialog = document.querySelector<HTMLElement>('.new-settings-modal')!
    expect(dialog.contains(document.activeElement)).toBe(true)
    const title = document.getElementById(dialog.getAttribute('aria-labelledby') ?? '')
    expect(title?.textContent).toBe('Settings')

    // Tab goes round the dialog's own controls, both ways.
    const controls = Array.from(dialog.querySelectorAll<HTMLElement>('button:not([disabled])'))
    controls.at(-1)!.focus()
    key('Tab')
    expect(document.activeElement).toBe(controls[0])
    key('Tab', { shiftKey: true })
    expect(document.activeElement).toBe(controls.at(-1))

    // Closed: focus goes back to the start button, where it was before the menu opened.
    key('Escape')
    await flushPromises()
    expect(ui.showSettings).toBe(false)
    expect(document.activeElement).toBe(before)
    wrapper.unmount()
  })

  it('the menu button toggles the menu, and a right click in a text field keeps the engine menu', async () => {
    await mountApp()
    document.querySelector<HTMLElement>('.new-icon-btn--menu')!.click()
    await flushPromises()
    expect(document.querySelector('.new-window-menu')).not.toBeNull()
    key('Escape')
    await flushPromises()
    expect(document.querySelector('.new-window-menu')).toBeNull()

    const field = document.createElement('textarea')
    document.querySelector('.new-app')!.appendChild(field)
    rightClick(field)
    await flushPromises()
    expect(document.querySelector('.new-window-menu')).toBeNull()
  })

  it.each([
    ['Ctrl+,', { key: ',', ctrlKey: true }, 'settings'],
    ['Ctrl+Q', { key: 'q', ctrlKey: true }, 'quit'],
    ['Ctrl+Shift+Q', { key: 'Q', ctrlKey: true, shiftKey: true }, null],
    ['a plain comma', { key: ',' }, null],
  ])('%s from the keyboard', async (_, init, outcome) => {
    host.on('exit_app', null)
    const { ui } = await mountApp()
    key(init.key, init)
    await flushPromises()
    expect(ui.showSettings).toBe(outcome === 'settings')
    expect(host.names().includes('exit_app')).toBe(outcome === 'quit')
  })

  it('Quit from the menu ends the application', async () => {
    host.on('exit_app', null)
    await mountApp()
    document.querySelector<HTMLElement>('.new-icon-btn--menu')!.click()
    await flushPromises()
    document.querySelector<HTMLElement>('[data-action="quit"]')!.click()
    await flushPromises()
    expect(host.names()).toContain('exit_app')
  })

  it('keeps the toolbar above other windows while a find-and-click run goes on', async () => {
    const { ui } = await mountApp()
    const calls = () => host.argsOf('plugin:window|set_always_on_top')
    ui.setSkill('find-click')
    ui.phase = 'running'
    await flushPromises()
    ui.phase = 'idle'
    await flushPromises()
    expect(calls()).toEqual([{ value: true }, { value: false }])
  })
})
