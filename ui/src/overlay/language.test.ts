import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import FxCaptureOverlay from './FxCaptureOverlay.vue'
import { followSettingsLanguage } from './language'
import { createPageI18n } from '../i18n'
import { RejectWith, fakeHost, settle } from './testHost'

afterEach(() => {
  delete window.webkit
})

describe('the overlay language', () => {
  it('starts in the settings language and follows every change of it', async () => {
    const host = fakeHost({
      get_config: { preference: { language: 'zh-CN' } },
      'plugin:window|inner_position': { x: 0, y: 0 },
      'plugin:window|scale_factor': 1,
    })
    const i18n = createPageI18n('en-US')
    const stop = followSettingsLanguage((locale) => (i18n.global.locale.value = locale))
    const wrapper = mount(FxCaptureOverlay, { global: { plugins: [i18n] } })
    host.emit('fx-capture-open', {})
    await settle()
    expect(wrapper.get('.fx-capture-hint').text()).toBe('拖拽选择目标|Esc 取消')
    host.emit('config-updated', { preference: { language: 'en-US' } })
    await settle()
    expect(wrapper.get('.fx-capture-hint').text()).toBe('Drag to select target|Esc to cancel')
    stop()
    host.emit('config-updated', { preference: { language: 'zh-CN' } })
    await settle()
    expect(i18n.global.locale.value).toBe('en-US')
    wrapper.unmount()
  })

  it.each([
    ['a newer update than the first read', { preference: { language: 'zh-CN' } }, [{ preference: { language: 'en-US' } }], ['en-US']],
    ['unreadable settings', new RejectWith('no state'), [], []],
    ['a language it does not know', { preference: { language: 'de-DE' } }, [{ preference: {} }, null], []],
  ])('keeps the right language with %s', async (_name, config, updates, want) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    let answer: (value: unknown) => void = () => {}
    const host = fakeHost({ get_config: () => new Promise((resolve) => (answer = resolve)) })
    const applied: string[] = []
    const stop = followSettingsLanguage((locale) => applied.push(locale))
    for (const update of updates) host.emit('config-updated', update)
    answer(config)
    await settle()
    expect(applied).toEqual(want)
    stop()
  })
})
