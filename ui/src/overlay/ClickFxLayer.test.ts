import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import ClickFxLayer from './ClickFxLayer.vue'
import { RejectWith, fakeHost, setViewport, settle } from './testHost'

const metricsAnswers = {
  get_platform: 'linux',
  'plugin:window|inner_position': { x: 0, y: 0 },
  'plugin:window|scale_factor': 2,
}

async function mounted(answers: Record<string, unknown> = metricsAnswers) {
  const host = fakeHost(answers)
  const wrapper = mount(ClickFxLayer, { attachTo: document.body })
  await settle()
  const ripples = () =>
    wrapper.findAll<HTMLElement>('.click-fx-node').map((n) => [n.element.style.left, n.element.style.top].join(' '))
  return { host, wrapper, ripples }
}

beforeEach(() => {
  vi.useFakeTimers()
  setViewport(1512, 982)
})

afterEach(() => {
  vi.useRealTimers()
  delete window.webkit
})

describe('click ripples', () => {
  it('draw each click at its page point for 200 ms, several at once', async () => {
    const { host, ripples, wrapper } = await mounted()
    host.emit('click_fx', { x: 700, y: 300, ts: 1 })
    await vi.advanceTimersByTimeAsync(50)
    host.emit('click_fx', { x: 100, y: 40, ts: 2 })
    await vi.advanceTimersByTimeAsync(0)
    expect(ripples()).toEqual(['350px 150px', '50px 20px'])
    expect(wrapper.get('.click-fx-layer').attributes('aria-hidden')).toBe('true')
    await vi.advanceTimersByTimeAsync(149)
    expect(ripples()).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(1)
    expect(ripples()).toEqual(['50px 20px'])
    await vi.advanceTimersByTimeAsync(50)
    expect(ripples()).toEqual([])
    wrapper.unmount()
  })

  it('draw nothing for a click off the display or an event without a point', async () => {
    const { host, ripples, wrapper } = await mounted()
    for (const payload of [{ x: -40, y: 10 }, { x: 3100, y: 10 }, { x: 10, y: 2000 }, null, { x: 'a', y: 1 }]) {
      host.emit('click_fx', payload)
    }
    await vi.advanceTimersByTimeAsync(0)
    expect(ripples()).toEqual([])
    wrapper.unmount()
  })

  it('follow the window when it moves', async () => {
    const position = { x: 0, y: 0 }
    const { host, ripples, wrapper } = await mounted({ ...metricsAnswers, 'plugin:window|inner_position': () => position })
    position.x = 1920
    host.emit('fx-overlay-moved', {})
    await settle()
    host.emit('click_fx', { x: 2020, y: 100 })
    host.emit('click_fx', { x: 100, y: 100 })
    await vi.advanceTimersByTimeAsync(0)
    expect(ripples()).toEqual(['50px 50px'])
    wrapper.unmount()
  })

  it('keep the last metrics and warn when they cannot be read; no platform means physical pixels', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { host, ripples, wrapper } = await mounted({
      get_platform: new RejectWith('no'),
      'plugin:window|inner_position': new RejectWith('denied'),
      'plugin:window|scale_factor': 2,
    })
    expect(warn).toHaveBeenCalledWith('click fx: failed to read window metrics', expect.anything())
    host.emit('click_fx', { x: 700, y: 300 })
    await vi.advanceTimersByTimeAsync(0)
    expect(ripples()).toEqual(['700px 300px'])
    wrapper.unmount()
  })
})
