import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, reactive } from 'vue'
import { createPageI18n } from '../i18n'
import ReplaySettingsModal from './ReplaySettingsModal.vue'

let wrapper: VueWrapper
const state = reactive({ mode: 'loop' as 'fixed' | 'loop', count: 5, events: [] as Array<[string, unknown]> })

async function mountDialog(count: number, mode: 'fixed' | 'loop' = 'loop') {
  Object.assign(state, { mode, count, events: [] })
  wrapper = mount(
    defineComponent({
      render: () =>
        h(ReplaySettingsModal, {
          open: true,
          mode: state.mode,
          count: state.count,
          onClose: () => state.events.push(['close', null]),
          'onUpdate:mode': (value: string) => state.events.push(['mode', value]),
          'onUpdate:count': (value: number) => state.events.push(['count', value]),
        }),
    }),
    { global: { plugins: [createPageI18n('en-US')] }, attachTo: document.body },
  )
  await flushPromises()
}

afterEach(() => {
  wrapper.unmount()
  document.body.innerHTML = ''
})

const counts = () => state.events.filter(([kind]) => kind === 'count').map(([, value]) => value)

describe('ReplaySettingsModal', () => {
  it.each<[string, number, string, 'enter' | 'blur', number[]]>([
    ['zero', 5, '0', 'enter', [1]],
    ['a large count, bounded by the store', 5, '12000', 'enter', [12000]],
    ['letters mixed in', 5, '1a2', 'blur', [12]],
    ['nothing', 5, '', 'enter', []],
    ['the same count', 5, '5', 'blur', []],
  ])('typing %s commits as the count', async (_name, count, typed, how, emitted) => {
    await mountDialog(count)
    await wrapper.find('.new-replay-settings-stepper-value-btn').trigger('click')
    await flushPromises()
    const input = wrapper.find('.new-replay-settings-stepper-input')
    expect(document.activeElement).toBe(input.element)
    await input.setValue(typed)
    if (how === 'enter') await input.trigger('keydown', { key: 'Enter' })
    else await input.trigger('blur')
    expect(counts()).toEqual(emitted)
    expect(state.events.filter(([kind]) => kind === 'mode').every(([, value]) => value === 'fixed')).toBe(true)
    expect(state.events.some(([kind]) => kind === 'mode')).toBe(true)
    // editing ends; the count button shows the prop again
    expect(wrapper.find('.new-replay-settings-stepper-input').exists()).toBe(false)
  })

  it.each([
    ['minus at 1', 1, 0, [1]],
    ['minus at 3', 3, 0, [2]],
    ['plus at 9999', 9999, 1, [10000]],
  ])('%s', async (_name, count, button, emitted) => {
    await mountDialog(count)
    await wrapper.findAll('.new-replay-settings-stepper-btn')[button].trigger('click')
    expect(counts()).toEqual(emitted)
    expect(state.events[0]).toEqual(['mode', 'fixed'])
  })

  it('chooses the mode by click or key; clicks in the stepper stay there', async () => {
    await mountDialog(2, 'fixed')
    const [fixed, loop] = wrapper.findAll('.new-replay-settings-option')
    expect(fixed.classes()).toContain('is-active')
    await loop.trigger('keydown', { key: ' ' })
    await loop.trigger('click')
    await fixed.trigger('keydown', { key: 'Enter' })
    await wrapper.find('.new-replay-settings-stepper').trigger('click')
    expect(state.events).toEqual([
      ['mode', 'loop'],
      ['mode', 'loop'],
      ['mode', 'fixed'],
    ])
  })

  // The window's keys (Escape, Ctrl+Q, Ctrl+,) are read on the window: a key pressed in the
  // stepper must reach it, and Enter or Space on a stepper button is the button's own.
  it('lets every key typed in the stepper reach the window, and leaves the buttons their keys', async () => {
    await mountDialog(2, 'fixed')
    const seen: string[] = []
    const onWindowKey = (event: KeyboardEvent) =>
      seen.push(`${event.ctrlKey ? 'Ctrl+' : ''}${event.key}${event.defaultPrevented ? ' (prevented)' : ''}`)
    window.addEventListener('keydown', onWindowKey)
    try {
      await wrapper.find('.new-replay-settings-stepper-value-btn').trigger('click')
      await flushPromises()
      const input = wrapper.find('.new-replay-settings-stepper-input')
      await input.trigger('keydown', { key: 'Escape' })
      await input.trigger('keydown', { key: 'q', ctrlKey: true })
      await input.trigger('keydown', { key: ',', ctrlKey: true })
      await input.trigger('blur')
      const plus = wrapper.findAll('.new-replay-settings-stepper-btn')[1]
      await plus.trigger('keydown', { key: 'Escape' })
      await plus.trigger('keydown', { key: 'Enter' })
      await plus.trigger('keydown', { key: ' ' })
    } finally {
      window.removeEventListener('keydown', onWindowKey)
    }
    expect(seen).toEqual(['Escape', 'Ctrl+q', 'Ctrl+,', 'Escape', 'Enter', ' '])
  })
})
