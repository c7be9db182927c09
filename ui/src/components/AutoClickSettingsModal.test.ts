import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, reactive } from 'vue'
import { NMessageProvider, NSlider } from 'naive-ui'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { createPageI18n } from '../i18n'
import AutoClickSettingsModal from './AutoClickSettingsModal.vue'
import { SLIDER_SAVE_DELAY_MS, intervalFromPosition } from './autoClickSettings'

let host: FakeHost
let stored: Record<string, unknown>
let wrapper: VueWrapper
const state = reactive({ open: false })

function mountDialog() {
  wrapper = mount(
    defineComponent({
      render: () =>
        h(NMessageProvider, null, {
          default: () => h(AutoClickSettingsModal, { open: state.open, onClose: () => (state.open = false) }),
        }),
    }),
    { global: { plugins: [createPageI18n('en-US')] }, attachTo: document.body },
  )
}

async function open() {
  state.open = true
  await flushPromises()
}

async function setOpen(value: boolean) {
  state.open = value
  await flushPromises()
}

const saves = () => host.argsOf('set_config').map((args) => (args as { behavior: Record<string, unknown> }).behavior)
const text = (selector: string) => wrapper.find(selector).text()
const slide = (position: number) => wrapper.findComponent(NSlider).vm.$emit('update:value', position)

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  stored = { intervalMs: 100, clickButton: 'left', maxDurationMs: 60000 }
  host = installFakeHost({
    get_config: () => ({ behavior: { ...stored }, preference: {} }),
    set_config: (args: Record<string, unknown>) => {
      stored = { ...stored, ...(args.behavior as object) }
      return { behavior: stored, preference: {} }
    },
  })
  state.open = false
  mountDialog()
})

afterEach(() => {
  wrapper.unmount()
  host.uninstall()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('AutoClickSettingsModal', () => {
  it('saves a slider drag 160 ms after its release, keeping a stored run limit', async () => {
    await open()
    expect(text('.new-slider-badge')).toBe('100 ms')
    const slider = wrapper.findComponent(NSlider)
    slider.vm.$emit('dragstart')
    for (const position of [98, 99, 100]) {
      slide(position)
      await vi.advanceTimersByTimeAsync(SLIDER_SAVE_DELAY_MS - 60)
    }
    // held at the end without moving: still nothing written
    await vi.advanceTimersByTimeAsync(1000)
    slider.vm.$emit('dragend')
    await vi.advanceTimersByTimeAsync(SLIDER_SAVE_DELAY_MS - 1)
    expect(saves()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(saves()).toEqual([
      { intervalMs: 20, clickButton: 'left', strategy: { id: 'fixed_interval', params: { intervalMs: 20 } } },
    ])
    expect(stored.maxDurationMs).toBe(60000)
    expect(text('.new-preview-number')).toBe('50.0')
    // nothing more to write when it closes
    await setOpen(false)
    expect(saves()).toHaveLength(1)

    // steps from the keyboard are no drag: written once they rest
    await open()
    for (const position of [90, 80]) {
      slide(position)
      await vi.advanceTimersByTimeAsync(SLIDER_SAVE_DELAY_MS - 60)
    }
    expect(saves()).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(60)
    expect(saves().map((save) => save.intervalMs)).toEqual([20, intervalFromPosition(80)])
  })

  it('shows a long stored interval on both controls and writes nothing when nothing changed', async () => {
    stored.intervalMs = 5000
    await open()
    expect(text('.new-slider-badge')).toBe('3000 ms')
    expect(wrapper.findComponent(NSlider).props('value')).toBe(0)
    await wrapper.find('.new-modal-close').trigger('click')
    await vi.advanceTimersByTimeAsync(1000)
    await open()
    await wrapper.find('.new-link-btn').trigger('click')
    expect((wrapper.find('.new-custom-input').element as HTMLInputElement).value).toBe('5000')
    expect(saves()).toEqual([])
  })

  it('commits a typed interval at the floor and writes the slider value after switching back', async () => {
    await open()
    await wrapper.find('.new-link-btn').trigger('click')
    const input = wrapper.find('.new-custom-input')
    await input.setValue('7')
    await input.trigger('blur')
    await flushPromises()
    expect((input.element as HTMLInputElement).value).toBe('20')
    expect(saves().map((save) => save.intervalMs)).toEqual([20])

    await wrapper.find('.new-link-btn').trigger('click')
    await wrapper.find('.new-modal-close').trigger('click')
    await flushPromises()
    expect(saves().map((save) => save.intervalMs)).toEqual([20, 100])
    expect(state.open).toBe(false)
  })

  it.each([
    ['the close button', () => wrapper.find('.new-modal-close').trigger('click')],
    ['a click on the backdrop', () => wrapper.find('.new-modal-backdrop').trigger('click')],
    ['the window losing focus', () => window.dispatchEvent(new Event('blur'))],
  ])('choosing Right and closing with %s saves it once', async (_name, close) => {
    await open()
    await wrapper.find('[data-button="right"]').trigger('click')
    await wrapper.findAll('.new-radio-card')[1].trigger('click')
    await close()
    await flushPromises()
    expect(state.open).toBe(false)
    expect(saves()).toEqual([
      { intervalMs: 100, clickButton: 'right', strategy: { id: 'fixed_interval', params: { intervalMs: 100 } } },
    ])
    // the window losing focus after closing does nothing more
    window.dispatchEvent(new Event('blur'))
    await flushPromises()
    expect(saves()).toHaveLength(1)
  })

  it('shows a failed save and keeps the changes for the next save', async () => {
    host.fail('set_config', 'RateLimitExceeded: interval_ms 10 below safety floor 20')
    await open()
    await wrapper.find('[data-button="middle"]').trigger('click')
    await wrapper.find('.new-modal-close').trigger('click')
    await flushPromises()
    expect(document.body.textContent).toContain('The click interval is below the safety limit.')

    // reopened, the dialog shows what the user chose, not the stored settings
    host.on('set_config', () => null)
    await open()
    expect(wrapper.find('[data-button="middle"]').classes()).toContain('active')
    await setOpen(false)
    expect(saves().map((save) => save.clickButton)).toEqual(['middle', 'middle'])
  })

  it('runs one save at a time and writes the newest values last', async () => {
    const pending: Array<() => void> = []
    let inFlight = 0
    let most = 0
    host.on('set_config', () => {
      inFlight += 1
      most = Math.max(most, inFlight)
      return new Promise<null>((resolve) =>
        pending.push(() => {
          inFlight -= 1
          resolve(null)
        }),
      )
    })
    await open()
    slide(50)
    await vi.advanceTimersByTimeAsync(SLIDER_SAVE_DELAY_MS)
    expect(pending).toHaveLength(1)
    await wrapper.find('[data-button="right"]').trigger('click')
    await wrapper.find('.new-modal-close').trigger('click')
    await flushPromises()
    expect(pending).toHaveLength(1)
    while (pending.length) {
      pending.shift()!()
      await flushPromises()
    }
    expect(most).toBe(1)
    expect(saves().map((save) => [save.intervalMs, save.clickButton])).toEqual([
      [1510, 'left'],
      [1510, 'right'],
    ])
  })
})
