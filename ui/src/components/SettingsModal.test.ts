import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { BLUR_SETTLE_MS } from '../composables/closeOnBlur'
import { createPageI18n } from '../i18n'
import { useNewUiStore } from '../stores/newUi'
import { useUpdateStore } from '../stores/update'
import SettingsModal from './SettingsModal.vue'

let host: FakeHost
let fetches: Array<{ url: string; resolve: (body: unknown) => void }>
let toasts: string[]
// The component library's message service as the page's provider hands it out (by its key).
const messages = {
  error: (text: string) => void toasts.push(text),
  success: (text: string) => void toasts.push(text),
  warning: (text: string) => void toasts.push(text),
  info: (text: string) => void toasts.push(text),
}

const baseProps = {
  open: true,
  language: 'en-US',
  themeMode: 'light' as const,
  closeButtonBehavior: 'minimizeToTray' as const,
  showCloseButtonBehavior: true,
  hotkeys: { startStop: 'F8', panicStop: 'CTRL+F8', recordNew: 'CTRL+MOUSE_X1', toggleWindow: 'F2' },
  accessibilityEnabled: true,
  screenRecordingEnabled: false,
  inputMonitoringEnabled: false,
}

function mountModal(props: Partial<typeof baseProps> = {}) {
  const i18n = createPageI18n('en-US')
  const wrapper = mount(SettingsModal, {
    props: { ...baseProps, ...props },
    global: { plugins: [createPinia(), i18n], provide: { 'n-message-api': messages } },
    attachTo: document.body,
  })
  setActivePinia((wrapper.vm as unknown as { $pinia: never }).$pinia)
  return { wrapper, i18n }
}

beforeEach(() => {
  host = installFakeHost({ 'plugin:app|version': '1.3.0' })
  vi.stubEnv('VITE_PAVRO_API_ORIGIN', 'https://releases.example')
  vi.stubEnv('VITE_PAVRO_WEB_ORIGIN', 'https://www.example')
  fetches = []
  toasts = []
  vi.stubGlobal(
    'fetch',
    vi.fn(
      (url: string) =>
        new Promise((resolve) =>
          fetches.push({ url, resolve: (body) => resolve(new Response(JSON.stringify(body), { status: 200 })) }),
        ),
    ),
  )
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  host.uninstall()
  vi.unstubAllGlobals()
  vi.unstubAllEnvs()
  document.body.innerHTML = ''
})

describe('SettingsModal', () => {
  it.each([
    // off macOS: close-button card, no Permissions tab; on macOS the other way round
    [true, ['general', 'hotkeys', 'about'], 3],
    [false, ['general', 'permissions', 'hotkeys', 'about'], 2],
  ])('showCloseButtonBehavior %s gives tabs %j and %i cards', (show, tabs, cards) => {
    const { wrapper } = mountModal({ showCloseButtonBehavior: show })
    expect(wrapper.findAll('.new-settings-tab').map((b) => b.attributes('data-tab'))).toEqual(tabs)
    expect(wrapper.findAll('.new-general-card')).toHaveLength(cards)
  })

  it('emits the chosen preferences', async () => {
    const { wrapper } = mountModal()
    expect(wrapper.get('.new-general-segment-btn.active').text()).toBe('English')
    await wrapper.get('[data-value="zh-CN"]').trigger('click')
    await wrapper.get('[data-value="system"]').trigger('click')
    await wrapper.get('[data-value="exitApplication"]').trigger('click')
    expect(wrapper.emitted('update:language')).toEqual([['zh-CN']])
    expect(wrapper.emitted('update:theme')).toEqual([['system']])
    expect(wrapper.emitted('update:close-button-behavior')).toEqual([['exitApplication']])
  })

  it('closes on blur, backdrop and its button, and opens on General again', async () => {
    const { wrapper } = mountModal({ showCloseButtonBehavior: false })
    await wrapper.get('[data-tab="permissions"]').trigger('click')
    expect(wrapper.findAll('.new-permissions-card-status').map((s) => s.classes()[1])).toEqual(['is-enabled', 'is-disabled', 'is-disabled'])
    await wrapper.get('.new-permissions-card-action').trigger('click')
    expect(wrapper.emitted('open-accessibility-settings')).toHaveLength(1)
    // The Permissions tab going away while selected falls back to General.
    await wrapper.setProps({ showCloseButtonBehavior: true })
    expect(wrapper.get('.new-settings-tab.active').attributes('data-tab')).toBe('general')

    window.dispatchEvent(new Event('blur'))
    await new Promise((resolve) => setTimeout(resolve, BLUR_SETTLE_MS + 20))
    await wrapper.get('.new-settings-modal').trigger('click')
    await wrapper.get('.new-modal-backdrop').trigger('click')
    await wrapper.get('.new-modal-close').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(3)

    await wrapper.get('[data-tab="hotkeys"]').trigger('click')
    await wrapper.setProps({ open: false })
    window.dispatchEvent(new Event('blur'))
    await new Promise((resolve) => setTimeout(resolve, BLUR_SETTLE_MS + 20))
    expect(wrapper.emitted('close')).toHaveLength(3)
    await wrapper.setProps({ open: true })
    expect(wrapper.get('.new-settings-tab.active').attributes('data-tab')).toBe('general')
  })

  it('shows the four hotkey cards from the settings', async () => {
    const { wrapper } = mountModal()
    await wrapper.get('[data-tab="hotkeys"]').trigger('click')
    const values = wrapper.findAll('.new-hotkey-shortcut-card').map((card) => [
      card.attributes('data-field'),
      card.findAll('.new-hotkey-shortcut-keycap').map((k) => k.text()),
      card.findAll('.new-hotkey-shortcut-mouse-token').length,
    ])
    expect(values).toEqual([
      ['startStop', ['F8'], 0],
      ['closeOverlay', ['Esc'], 0],
      ['recordNew', ['Ctrl'], 1],
      ['toggleWindow', ['F2'], 0],
    ])
  })
})

describe('About tab', () => {
  async function openAbout(props: Partial<typeof baseProps> = {}) {
    const mounted = mountModal(props)
    await mounted.wrapper.get('[data-tab="about"]').trigger('click')
    await flushPromises()
    return mounted
  }

  it('shows the version and the newest changelog of the current language only', async () => {
    const { wrapper, i18n } = await openAbout()
    expect(wrapper.get('.new-about-subtitle').text()).toBe('v1.3.0')
    expect(fetches.map((f) => new URL(f.url).searchParams.get('locale'))).toEqual(['en-US'])
    i18n.global.locale.value = 'zh-CN'
    await flushPromises()
    expect(fetches).toHaveLength(2)
    expect(new URL(fetches[1].url).searchParams.get('locale')).toBe('zh-CN')
    fetches[1].resolve([{ version: '1.4.0', content: '- 新' }])
    await flushPromises()
    fetches[0].resolve([{ version: '1.4.0', content: '- old', date: 'x' }])
    await flushPromises()
    expect(wrapper.findAll('.new-about-update')).toHaveLength(1)
    expect(wrapper.get('.new-about-note-markdown').html()).toContain('<li>新</li>')
    expect(wrapper.find('.new-about-date').exists()).toBe(false)
  })

  it('blocks "Update now" while a click run is active and shows the error code', async () => {
    const { wrapper } = await openAbout()
    const updater = useUpdateStore()
    const ui = useNewUiStore()
    updater.status = 'available'
    updater.downloadReady = true
    ui.phase = 'running'
    await flushPromises()
    const button = wrapper.get('[data-action="install"]')
    expect(button.attributes('disabled')).toBeDefined()
    expect(wrapper.get('.new-about-blocked').text()).toBe('Runtime active, update paused')
    expect(wrapper.find('[data-action="check"]').exists()).toBe(false)

    updater.status = 'error'
    updater.downloadReady = false
    updater.errorCode = 'UPDATER_BLOCKED_BY_RUNTIME'
    await flushPromises()
    expect(wrapper.get('.new-about-status-title').text()).toBe('Update failed')
    expect(wrapper.get('.new-about-error').text()).toBe('Error code UPDATER_BLOCKED_BY_RUNTIME')

    updater.status = 'downloading'
    updater.progress = 42.4
    await flushPromises()
    expect(wrapper.get('.new-about-progress-text').text()).toBe('Download 42%')
    expect(wrapper.get('.new-about-progress-fill').attributes('style')).toContain('width: 42%')
  })

  it('a build without an update server shows a calm card, no switch and no release notes', async () => {
    vi.stubEnv('VITE_PAVRO_API_ORIGIN', '')
    host.on('updater_configured', false)
    const { wrapper } = await openAbout()
    await useUpdateStore().init()
    await flushPromises()
    expect(wrapper.get('.new-about-status-card').classes()).toContain('is-muted')
    expect(wrapper.get('.new-about-status-title').text()).toBe('Updates are not checked')
    expect(wrapper.get('.new-about-status-subtitle').text()).toBe(
      'This build has no update server. New versions come from where you installed Pavro.',
    )
    for (const gone of ['[data-action="check"]', '.new-about-switch', '.new-about-error', '.new-about-updates-list'])
      expect(wrapper.find(gone).exists(), gone).toBe(false)
    expect(fetches).toEqual([])
    useUpdateStore().dispose()
  })

  it('opens the changelog page and the web site of the build', async () => {
    const { wrapper } = await openAbout()
    await wrapper.get('.new-about-updates-action button').trigger('click')
    await wrapper.get('.new-about-footer button').trigger('click')
    await flushPromises()
    expect(host.argsOf('open_external_url')).toEqual([{ url: 'https://www.example/changelog' }, { url: 'https://www.example/' }])
    expect(toasts).toEqual([])
  })

  it('a build without a web site shows no links to it', async () => {
    vi.stubEnv('VITE_PAVRO_WEB_ORIGIN', '')
    const { wrapper } = await openAbout()
    expect(wrapper.find('.new-about-updates-action').exists()).toBe(false)
    expect(wrapper.find('.new-about-footer').exists()).toBe(false)
    expect(wrapper.text()).not.toContain('View full changelog')
    expect(wrapper.text()).not.toContain('Open website')
  })

  it.each([
    ['en-US', 'Could not open https://www.example/changelog. Open it in your web browser.'],
    ['zh-CN', '无法打开 https://www.example/changelog，请在浏览器中打开。'],
  ])('a link that cannot be opened says so (%s)', async (locale, text) => {
    host.fail('open_external_url', 'failed to open external url: no opener')
    const { wrapper, i18n } = await openAbout()
    i18n.global.locale.value = locale as 'en-US' | 'zh-CN'
    await flushPromises()
    await wrapper.get('.new-about-updates-action button').trigger('click')
    await flushPromises()
    expect(toasts).toEqual([text])
  })

  it('turns automatic updates off with the switch', async () => {
    const { wrapper } = await openAbout()
    const toggle = wrapper.get('.new-about-switch')
    expect([toggle.attributes('aria-checked'), toggle.attributes('title')]).toEqual(['true', 'On'])
    await toggle.trigger('click')
    expect(host.argsOf('set_auto_update_enabled')).toEqual([{ enabled: false }])
    expect(localStorage.getItem('pavro-auto-update')).toBe('false')
    expect(toggle.attributes('title')).toBe('Off')
  })
})
