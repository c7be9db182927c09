import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { effectScope, nextTick, reactive } from 'vue'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { createPageI18n } from '../i18n'
import AccessibilityPermissionModal from '../components/permissions/AccessibilityPermissionModal.vue'
import ScreenRecordingPermissionModal from '../components/permissions/ScreenRecordingPermissionModal.vue'
import { splitGuide } from '../components/permissions/guide'
import { ACCESSIBILITY_CLOSE_DELAY_MS, usePermissionPrompts, type PermissionNeeds } from './permissionPrompts'

let host: FakeHost
let grants: { accessibility: boolean | Error; screen: boolean | Error; input: boolean | Error }
let toasts: string[]
let noticesClosed: number
let scope: ReturnType<typeof effectScope>

function fakeStore(skill: string) {
  const ui: PermissionNeeds = reactive({
    activeSkill: skill,
    needsScreenRecordingPermission: false,
    screenRecordingHintVersion: 0,
    needsAccessibilityPermission: false,
    accessibilityHintVersion: 0,
    lastActionError: null as string | null,
    actionErrorVersion: 0,
    clearScreenRecordingHint: () => (ui.needsScreenRecordingPermission = false),
    clearAccessibilityHint: () => (ui.needsAccessibilityPermission = false),
  })
  return ui
}

function setUp(skill: string) {
  const ui = fakeStore(skill)
  scope = effectScope()
  const prompts = scope.run(() =>
    usePermissionPrompts(ui, { toast: (key) => toasts.push(key), closeHotkeyNotices: () => (noticesClosed += 1) }),
  )!
  return { ui, prompts }
}

async function settle() {
  await nextTick()
  await flushPromises()
}

const answer = (value: boolean | Error) => () => {
  if (value instanceof Error) throw value.message
  return value
}

beforeEach(() => {
  grants = { accessibility: false, screen: false, input: false }
  toasts = []
  noticesClosed = 0
  host = installFakeHost({
    check_accessibility_permission: () => answer(grants.accessibility)(),
    check_screen_recording_permission: () => answer(grants.screen)(),
    check_input_monitoring_permission: () => answer(grants.input)(),
    open_accessibility_settings: () => {
      throw 'failed to open accessibility settings: there is no accessibility settings page on this system'
    },
  })
})

afterEach(() => {
  scope.stop()
  host.uninstall()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('raised needs', () => {
  it.each<[string, boolean | Error, boolean, boolean]>([
    // skill, screen grant, prompt shown, need left
    ['find-click', false, true, true],
    ['find-click', new Error('x'), true, true],
    ['find-click', true, false, false],
    ['auto-click', false, false, true],
  ])('screen recording need with skill %s and grant %s', async (skill, grant, shown, needLeft) => {
    grants.screen = grant
    const { ui, prompts } = setUp(skill)
    ui.needsScreenRecordingPermission = true
    ui.screenRecordingHintVersion += 1
    await settle()
    expect(prompts.screenRecordingPromptOpen.value).toBe(shown)
    expect(ui.needsScreenRecordingPermission).toBe(needLeft)
    expect(noticesClosed).toBe(shown ? 1 : 0)
  })

  it('accessibility: opened, granted in the settings, shown as enabled, closed 900 ms later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const { ui, prompts } = setUp('auto-click')
    ui.needsAccessibilityPermission = true
    ui.accessibilityHintVersion += 1
    await settle()
    expect([prompts.accessibilityPromptOpen.value, prompts.accessibilityPromptStatus.value]).toEqual([true, 'disabled'])

    await prompts.accessibility.goSettings()
    expect(toasts).toEqual(['errors.openAccessibilitySettingsFailed'])
    expect(prompts.accessibilityPromptOpen.value).toBe(true)

    grants.accessibility = true
    await prompts.recheck()
    expect(prompts.accessibilityPromptStatus.value).toBe('enabled')
    vi.advanceTimersByTime(ACCESSIBILITY_CLOSE_DELAY_MS - 1)
    expect(prompts.accessibilityPromptOpen.value).toBe(true)
    vi.advanceTimersByTime(1)
    expect([prompts.accessibilityPromptOpen.value, prompts.accessibilityPromptStatus.value, ui.needsAccessibilityPermission]).toEqual([
      false,
      'disabled',
      false,
    ])
  })

  it('screen recording closed by "Open System Settings" keeps the need until a focus sees the grant', async () => {
    const { ui, prompts } = setUp('find-click')
    ui.needsScreenRecordingPermission = true
    ui.screenRecordingHintVersion += 1
    await settle()
    await prompts.screenRecording.goSettings()
    expect([prompts.screenRecordingPromptOpen.value, ui.needsScreenRecordingPermission]).toEqual([false, true])
    expect(host.names()).toContain('open_screen_recording_settings')
    await prompts.recheck()
    expect(ui.needsScreenRecordingPermission).toBe(true)
    grants.screen = true
    await prompts.recheck()
    expect(ui.needsScreenRecordingPermission).toBe(false)
  })
})

describe('action errors and input monitoring', () => {
  it.each<[string, string, boolean, boolean, string[]]>([
    // skill, error, accessibility grant, input grant, prompts open afterwards
    ['record', 'input_monitoring_permission_denied', true, false, ['input']],
    ['auto-click', 'input_monitoring_permission_denied', true, false, []],
    ['auto-click', 'accessibility_permission_denied', false, true, ['accessibility']],
    ['auto-click', 'accessibility_permission_denied', true, true, []],
    ['record', 'permission_denied', false, false, ['accessibility']],
    ['record', 'permission_denied', true, false, ['input']],
    ['record', 'recording_active', false, false, []],
  ])('%s with %s (accessibility %s, input %s) opens %j', async (skill, error, access, input, open) => {
    grants.accessibility = access
    grants.input = input
    const { ui, prompts } = setUp(skill)
    ui.lastActionError = error
    ui.actionErrorVersion += 1
    await settle()
    const shown = [
      ...(prompts.accessibilityPromptOpen.value ? ['accessibility'] : []),
      ...(prompts.inputMonitoringPromptOpen.value ? ['input'] : []),
    ]
    expect(shown).toEqual(open)
  })

  it('a refusal while the accessibility prompt is open is kept and tested again on focus', async () => {
    const { ui, prompts } = setUp('record')
    ui.needsAccessibilityPermission = true
    ui.accessibilityHintVersion += 1
    await settle()
    prompts.askInputMonitoring(true)
    expect([prompts.inputMonitoringNeeded.value, prompts.inputMonitoringPromptOpen.value]).toEqual([true, false])
    grants.input = true
    await prompts.recheck()
    expect(prompts.inputMonitoringNeeded.value).toBe(false)
  })

  it('a failing check in the action-error watcher shows nothing; Escape closes prompts in order', async () => {
    grants.accessibility = new Error('gone')
    const { ui, prompts } = setUp('auto-click')
    ui.lastActionError = 'accessibility_permission_denied'
    ui.actionErrorVersion += 1
    await settle()
    expect(prompts.accessibilityPromptOpen.value).toBe(false)

    prompts.screenRecordingPromptOpen.value = true
    prompts.inputMonitoringPromptOpen.value = true
    expect(prompts.escape()).toBe(true)
    expect([prompts.screenRecordingPromptOpen.value, prompts.inputMonitoringPromptOpen.value]).toEqual([false, true])
    expect(prompts.escape()).toBe(true)
    expect(prompts.escape()).toBe(false)
  })
})

describe('prompt dialogs', () => {
  it('splits the guide at every plus marker and never shows the marker', () => {
    expect(splitGuide('a > [PLUS_ICON] > b[PLUS_ICON]')).toEqual([
      { plus: false, text: 'a > ' },
      { plus: true },
      { plus: false, text: ' > b' },
      { plus: true },
    ])
    const wrapper = mount(ScreenRecordingPermissionModal, { props: { open: true }, global: { plugins: [createPageI18n('en-US')] } })
    expect(wrapper.find('.new-mac-permission-guide').text()).not.toContain('PLUS_ICON')
    expect(wrapper.findAll('.new-mac-permission-inline-plus').map((el) => el.text())).toEqual(['+'])
    expect(wrapper.find('.new-mac-permission-btn--primary').text()).toContain('Open System Settings')
  })

  it('without a settings page the prompt explains the display server and offers only Close', async () => {
    const wrapper = mount(AccessibilityPermissionModal, {
      props: { open: true, enabled: false, systemSettings: false },
      global: { plugins: [createPageI18n('zh-CN')] },
    })
    expect(wrapper.find('.new-mac-permission-summary').text()).toContain('XTEST')
    expect(wrapper.find('.new-mac-permission-btn--primary').exists()).toBe(false)
    expect(wrapper.find('.new-mac-permission-btn--secondary').text()).toBe('关闭')
    expect(wrapper.find('.new-mac-permission-status').classes()).toContain('is-disabled')
    await wrapper.find('.new-mac-permission-btn--secondary').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(1)
  })
})
