import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, reactive } from 'vue'
import { NSlider } from 'naive-ui'
import { createPageI18n } from '../i18n'
import TargetAccuracyModal from './TargetAccuracyModal.vue'

let wrapper: VueWrapper
const state = reactive({ open: false, percent: 75 as number, emitted: [] as number[], closed: 0 })

function mountDialog() {
  Object.assign(state, { open: false, percent: 75, emitted: [], closed: 0 })
  wrapper = mount(
    defineComponent({
      render: () =>
        h(TargetAccuracyModal, {
          open: state.open,
          percent: state.percent,
          onClose: () => {
            state.closed += 1
            state.open = false
          },
          'onUpdate:percent': (value: number) => state.emitted.push(value),
        }),
    }),
    { global: { plugins: [createPageI18n('en-US')] }, attachTo: document.body },
  )
}

async function openWith(percent: number) {
  state.percent = percent
  state.open = true
  await flushPromises()
}

afterEach(() => {
  wrapper.unmount()
  document.body.innerHTML = ''
})

describe('TargetAccuracyModal', () => {
  it('opens at the given accuracy, or 70% without one, on a 30 to 100 slider', async () => {
    mountDialog()
    await openWith(75)
    expect(wrapper.find('.new-accuracy-inline-value').text()).toBe('75%')
    expect(state.emitted).toEqual([75])
    const slider = wrapper.findComponent(NSlider)
    expect([slider.props('min'), slider.props('max'), slider.props('step')]).toEqual([30, 100, 1])

    await wrapper.find('.new-modal-close').trigger('click')
    await openWith(75)
    // the slider already held 75: nothing to emit
    expect(state.emitted).toEqual([75])

    state.open = false
    await flushPromises()
    await openWith(Number.NaN)
    expect(wrapper.find('.new-accuracy-inline-value').text()).toBe('70%')
    expect(state.emitted).toEqual([75, 70])
  })

  it('emits every step and closes on the backdrop or when the window loses focus', async () => {
    mountDialog()
    await openWith(50)
    const slider = wrapper.findComponent(NSlider)
    for (const value of [40, 30]) slider.vm.$emit('update:value', value)
    await flushPromises()
    expect(state.emitted).toEqual([50, 40, 30])
    expect(wrapper.find('.new-accuracy-inline-value').text()).toBe('30%')

    await wrapper.find('.new-modal-backdrop').trigger('click')
    expect(state.closed).toBe(1)
    await openWith(50)
    window.dispatchEvent(new Event('blur'))
    await flushPromises()
    expect(state.closed).toBe(2)
    window.dispatchEvent(new Event('blur'))
    expect(state.closed).toBe(2)
  })
})
