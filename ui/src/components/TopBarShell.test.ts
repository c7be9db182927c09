import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { createPageI18n } from '../i18n'
import { useNewUiStore } from '../stores/newUi'
import { useRecordingStore, type StoredRecording } from '../stores/recording'
import TopBarShell from './TopBarShell.vue'
import { windowSettledKey, type WaitForWindowSettled } from './windowSettle'

let host: FakeHost

function recordingOf(sessionId: string, order: number | null): StoredRecording {
  return { sessionId, order, startedAt: '2026-01-01T00:00:00Z', events: [], status: 'completed' } as unknown as StoredRecording
}

function mountBar(locale = 'en-US', windowSettled?: WaitForWindowSettled) {
  const pinia = createPinia()
  setActivePinia(pinia)
  const wrapper = mount(TopBarShell, {
    props: { startStopHotkeyRaw: 'f8', recordNewHotkeyRaw: 'F9', recordNewHotkeyDisplay: 'F9' },
    global: { plugins: [pinia, createPageI18n(locale)], provide: windowSettled ? { [windowSettledKey as symbol]: windowSettled } : {} },
    attachTo: document.body,
  })
  return { wrapper, ui: useNewUiStore(), recording: useRecordingStore() }
}

beforeEach(() => {
  localStorage.clear()
  host = installFakeHost({
    get_platform: 'linux',
    check_accessibility_permission: true,
    check_input_monitoring_permission: true,
    check_screen_recording_permission: true,
    start_click_unlimited: { status: 'Running', reason: null },
    stop_click: { status: 'Stopped', reason: null },
    get_status: { status: 'Running', reason: null },
  })
})

afterEach(() => {
  host.uninstall()
  document.body.innerHTML = ''
})

type Setup = (s: ReturnType<typeof mountBar>) => void

describe('TopBarShell', () => {
  it.each<[string, Setup, string, string, boolean]>([
    ['auto-click idle', () => {}, 'Start', 'auto-idle', false],
    ['auto-click running', ({ ui }) => (ui.phase = 'running'), 'Stop', 'auto-running', true],
    ['record without recordings', ({ ui }) => (ui.activeSkill = 'record'), 'Record', 'record-empty', false],
    ['record with a recording', ({ ui, recording }) => {
      ui.activeSkill = 'record'
      recording.sessionsById = { a: recordingOf('a', 3) }
    }, 'Start', 'record-selected', false],
    ['recording', ({ ui, recording }) => {
      ui.activeSkill = 'record'
      recording.status = 'Recording'
    }, 'Stop', 'recording', true],
    ['replaying', ({ ui, recording }) => {
      ui.activeSkill = 'record'
      recording.sessionsById = { a: recordingOf('a', 3) }
      recording.status = 'Replaying'
    }, 'Stop', 'replaying', true],
    ['find-click without a target', ({ ui }) => (ui.activeSkill = 'find-click'), 'Select', 'find-no-target', false],
    ['find-click with a target', ({ ui }) => {
      ui.activeSkill = 'find-click'
      ui.hasTarget = true
      ui.findTargets = [{ id: 't-1', ref: 'templates/a.png', imageUrl: 'asset://a', createdAt: 1 }]
    }, 'Start', 'find-targets', false],
    ['find-click with a target being removed', ({ ui }) => {
      ui.activeSkill = 'find-click'
      ui.hasTarget = true
    }, 'Start', 'find-selected', false],
  ])('%s: the button reads %s, the status line is %s', async (_name, setup, label, status, running) => {
    const bar = mountBar()
    setup(bar)
    await flushPromises()
    const primary = bar.wrapper.get('.new-primary-btn')
    expect(primary.text()).toBe(label)
    expect(primary.classes().includes('is-running')).toBe(running)
    expect(bar.wrapper.get('.new-status').attributes('data-status')).toBe(status)
  })

  it('starts auto-click in the order the back end needs, and stops it', async () => {
    const { wrapper } = mountBar()
    await flushPromises()
    expect(wrapper.get('.new-status').text()).toContain('Move cursor to target')
    host.calls.length = 0
    await wrapper.get('.new-primary-btn').trigger('click')
    await flushPromises()
    expect(host.names().filter((n) => !n.startsWith('plugin:'))).toEqual([
      'check_accessibility_permission',
      'stop_runtime_task',
      'set_target_spec',
      'start_click_unlimited',
    ])
    expect(host.argsOf('set_target_spec')[0]).toMatchObject({ spec: 'None', meta: null })
    expect(wrapper.get('.new-primary-btn').text()).toBe('Stop')
    expect(wrapper.get('.new-status').text()).toMatch(/Running.*Press.*F8.*to stop/)

    host.calls.length = 0
    await wrapper.get('.new-primary-btn').trigger('click')
    await flushPromises()
    expect(host.names()).toContain('stop_click')
    expect(wrapper.get('.new-primary-btn').text()).toBe('Start')
  })

  it('opens the capture overlay only once the window has settled, once for a double press', async () => {
    let settle = () => {}
    const { wrapper, ui } = mountBar('en-US', () => new Promise<void>((resolve) => (settle = resolve)))
    ui.activeSkill = 'find-click'
    await flushPromises()
    host.calls.length = 0
    await wrapper.get('.new-primary-btn').trigger('click')
    await wrapper.get('.new-primary-btn').trigger('click')
    await flushPromises()
    expect(host.names()).not.toContain('show_fx_capture_overlay')
    settle()
    await flushPromises()
    expect(host.names().filter((n) => n === 'show_fx_capture_overlay')).toHaveLength(1)
  })

  it('ignores clicks on the button while a hotkey-started run has the pointer on it', async () => {
    const { wrapper, ui } = mountBar()
    await flushPromises()
    const primary = wrapper.get('.new-primary-btn')
    await primary.trigger('pointerenter')
    await ui.toggleMainAction('hotkey')
    await flushPromises()
    expect(ui.isRunning).toBe(true)
    await primary.trigger('click')
    await flushPromises()
    expect(ui.isRunning).toBe(true)
    await primary.trigger('pointerleave')
    await primary.trigger('click')
    await flushPromises()
    expect(ui.isRunning).toBe(false)
  })

  it('labels the replayed recording by its order, "#" without a selection', async () => {
    const { wrapper, ui, recording } = mountBar()
    ui.activeSkill = 'record'
    recording.sessionsById = { a: recordingOf('a', 3), b: recordingOf('b', null) }
    recording.status = 'Replaying'
    await flushPromises()
    expect(wrapper.get('.new-status-replay-chip').text()).toBe('#')
    ui.setSelectedRecordingId('a')
    await flushPromises()
    expect(wrapper.get('.new-status').text()).toMatch(/Replaying\s*Rec 3.*Press.*F8.*to stop/)
    ui.setSelectedRecordingId('b')
    await flushPromises()
    expect(wrapper.get('.new-status-replay-chip').text()).toBe('Select Recording')
  })

  it('a find-and-click run names the hotkey that stops it', async () => {
    const { wrapper, ui } = mountBar()
    ui.activeSkill = 'find-click'
    ui.hasTarget = true
    ui.findTargets = [{ id: 't-1', ref: 'templates/a.png', imageUrl: 'asset://a', createdAt: 1 }]
    ui.phase = 'running'
    await flushPromises()
    expect(wrapper.get('.new-status .new-status-auto-hint').text()).toMatch(/Press\s*F8\s*to stop/)
  })

  it.each([
    ['text keys keep the "or" and leave out "Press"', 'F9', false],
    ['a mouse button drawn as an icon lets the "or" go', 'MOUSE_X1', true],
  ])('condensed to hotkey icons, %s', async (_, recordNew, icons) => {
    const { wrapper, ui, recording } = mountBar()
    await wrapper.setProps({ recordNewHotkeyRaw: recordNew, recordNewHotkeyDisplay: recordNew })
    ui.activeSkill = 'record'
    recording.sessionsById = { a: recordingOf('a', 1) }
    await flushPromises()
    ;(wrapper.vm as unknown as { hotkeyIconsCondensed: boolean }).hotkeyIconsCondensed = true
    await flushPromises()
    const bar = wrapper.get('.new-topbar')
    expect(bar.classes()).toContain('is-hotkey-icon-condensed')
    expect(bar.classes().includes('has-icon-chips')).toBe(icons)
  })

  it('opens the hotkey editor from a status chip, naming the source and the field', async () => {
    const { wrapper, ui } = mountBar()
    ui.activeSkill = 'record'
    await flushPromises()
    const trigger = wrapper.get('.new-status-hotkey-trigger')
    await trigger.trigger('pointerenter')
    await trigger.trigger('click')
    expect(wrapper.emitted('open-hotkey-editor')).toEqual([
      [{ source: 'hover', field: 'recordNew' }],
      [{ source: 'click', field: 'recordNew' }],
    ])
  })

  it('speaks Chinese', async () => {
    const { wrapper } = mountBar('zh-CN')
    await flushPromises()
    expect(wrapper.get('.new-primary-btn').text()).toBe('开始')
    expect(wrapper.get('.new-skill-name').text()).toBe('自动点击')
    expect(wrapper.get('.new-status').text()).toContain('移动光标到目标位置')
  })

  it('opens the palette, switches skills, keeps them while running, and closes on Escape', async () => {
    const { wrapper, ui } = mountBar()
    await wrapper.get('.new-skill-button').trigger('click')
    expect(wrapper.get('.new-skill-name').text()).toBe('Select Skill')
    const items = wrapper.findAll('.new-skill-item')
    expect(items.map((i) => i.get('.new-skill-item-title').text())).toEqual(['Auto Click', 'Record', 'Find & Click'])
    expect(items[0].classes()).toContain('active')
    await items[2].trigger('click')
    expect(ui.activeSkill).toBe('find-click')

    ui.skillMenuOpen = true
    ui.activeSkill = 'auto-click'
    ui.phase = 'running'
    await flushPromises()
    expect(wrapper.findAll('.new-skill-item').every((i) => i.attributes('disabled') !== undefined)).toBe(true)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flushPromises()
    expect(wrapper.find('.new-skill-popover').exists()).toBe(false)
  })
})
