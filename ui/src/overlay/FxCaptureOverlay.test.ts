import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import FxCaptureOverlay from './FxCaptureOverlay.vue'
import { createPageI18n } from '../i18n'
import { RejectWith, fakeHost, setViewport, settle } from './testHost'

type Host = ReturnType<typeof fakeHost>

function setup(answers: Record<string, unknown> = {}) {
  document.body.innerHTML = '<div id="app"></div>'
  const host = fakeHost({
    'plugin:window|inner_position': { x: 0, y: 0 },
    'plugin:window|scale_factor': 2,
    submit_fx_capture_rect: null,
    hide_fx_capture_overlay: null,
    ...answers,
  })
  const wrapper = mount(FxCaptureOverlay, {
    attachTo: '#app',
    global: { plugins: [createPageI18n('en-US')] },
  })
  return { host, wrapper }
}

async function open(host: Host) {
  host.emit('fx-capture-open', {})
  await settle()
}

function surface(): HTMLElement {
  return document.querySelector('.fx-capture-overlay') as HTMLElement
}

function pointer(type: string, x: number, y: number) {
  surface().dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true }))
}

async function drag(from: [number, number], to: [number, number], end = 'pointerup') {
  pointer('pointerdown', ...from)
  pointer('pointermove', ...to)
  await settle()
  pointer(end, ...to)
  await settle()
}

const mountPointerEvents = () => document.getElementById('app')!.style.pointerEvents

beforeEach(() => setViewport(960, 540))
afterEach(() => {
  delete window.webkit
})

describe('the capture overlay', () => {
  it('renders nothing and lets pointer events through until a capture opens', async () => {
    const { host, wrapper } = setup()
    expect(surface()).toBeNull()
    expect(mountPointerEvents()).toBe('none')
    await open(host)
    expect(mountPointerEvents()).toBe('auto')
    expect(wrapper.get('.fx-capture-hint').text()).toBe('Drag to select target|Esc to cancel')
    host.emit('fx-capture-close', {})
    await settle()
    expect(surface()).toBeNull()
    expect(mountPointerEvents()).toBe('none')
    wrapper.unmount()
  })

  it('sends a drag as a physical rectangle with the snapshot, and stays open until the back end closes it', async () => {
    const { host, wrapper } = setup({ 'plugin:window|inner_position': { x: 10, y: 20 } })
    await open(host)
    host.emit('fx-capture-snapshot', { imageRef: '/run/pavro/captures/a b.png' })
    await settle()
    expect(surface().style.backgroundImage).toContain(encodeURIComponent('/run/pavro/captures/a b.png'))
    pointer('pointerdown', 100, 100)
    pointer('pointermove', 40, 60)
    await settle()
    // While dragging: the rounded selection and its size in page pixels.
    expect(wrapper.get('.fx-capture-rect').attributes('style')).toContain('left: 40px; top: 60px; width: 60px; height: 40px')
    expect(wrapper.get('.fx-capture-size').text()).toBe('60 x 40')
    pointer('pointerup', 40, 60)
    await settle()
    expect(host.called('submit_fx_capture_rect').map((c) => c.args)).toEqual([
      { rect: { x: 90, y: 140, w: 120, h: 80 }, imageRef: '/run/pavro/captures/a b.png' },
    ])
    expect(surface()).not.toBeNull()
    expect(wrapper.find('.fx-capture-rect').exists()).toBe(false)
    wrapper.unmount()
  })

  it('ignores drags below 4 page pixels, keeps the capture open, and sends the next one', async () => {
    const { host, wrapper } = setup({ 'plugin:window|scale_factor': 1 })
    await open(host)
    await drag([10, 10], [13, 110])
    await drag([10, 10], [10, 10])
    expect(host.called('submit_fx_capture_rect')).toEqual([])
    // Leaving the window ends a drag like a release; no snapshot means no imageRef.
    await drag([10, 10], [14, 14], 'pointerleave')
    expect(host.called('submit_fx_capture_rect').map((c) => c.args)).toEqual([{ rect: { x: 10, y: 10, w: 4, h: 4 } }])
    wrapper.unmount()
  })

  it('falls back to the device pixel ratio and origin 0 when the window cannot be measured', async () => {
    const { host, wrapper } = setup({ 'plugin:window|inner_position': new RejectWith('denied') })
    Object.defineProperty(window, 'devicePixelRatio', { value: 2, configurable: true })
    await open(host)
    await drag([10, 10], [20, 30])
    expect(host.called('submit_fx_capture_rect')[0].args).toEqual({ rect: { x: 20, y: 20, w: 20, h: 40 } })
    Object.defineProperty(window, 'devicePixelRatio', { value: 1, configurable: true })
    wrapper.unmount()
  })

  it('on Escape only asks the back end to cancel, even when the button is released before it closes the capture', async () => {
    const { host, wrapper } = setup()
    await open(host)
    pointer('pointerdown', 10, 10)
    pointer('pointermove', 100, 100)
    const escape = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true })
    window.dispatchEvent(escape)
    await settle()
    expect(escape.defaultPrevented).toBe(true)
    expect(host.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'))).toEqual(['hide_fx_capture_overlay'])
    expect(wrapper.find('.fx-capture-rect').exists()).toBe(true)
    // A release before the back end has closed the capture sends nothing either.
    pointer('pointerup', 100, 100)
    await settle()
    expect(host.called('submit_fx_capture_rect')).toEqual([])
    host.emit('fx-capture-close', {})
    await settle()
    expect(surface()).toBeNull()
    // Closed: Escape no longer reaches the back end.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await settle()
    expect(host.called('hide_fx_capture_overlay')).toHaveLength(1)
    wrapper.unmount()
  })

  it('keeps snapshots to their own capture', async () => {
    const { host, wrapper } = setup()
    host.emit('fx-capture-snapshot', { imageRef: '/late.png' })
    await open(host)
    expect(surface().style.backgroundImage).toBe('')
    host.emit('fx-capture-snapshot', { imageRef: '/first.png' })
    host.emit('fx-capture-snapshot', {})
    await settle()
    expect(surface().style.backgroundImage).toContain('first.png')
    // A new capture starts without the previous snapshot.
    await open(host)
    expect(surface().style.backgroundImage).toBe('')
    await drag([0, 0], [10, 10])
    expect(host.called('submit_fx_capture_rect')[0].args).not.toHaveProperty('imageRef')
    wrapper.unmount()
  })

  it('a failed submit leaves the capture open', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { host, wrapper } = setup({ submit_fx_capture_rect: new RejectWith('CAPTURE_INVALID_RECT') })
    await open(host)
    await drag([0, 0], [10, 10])
    expect(host.called('submit_fx_capture_rect')).toHaveLength(1)
    expect(surface()).not.toBeNull()
    wrapper.unmount()
  })

  it('shows the crosshair and the tip at the pointer, the tip kept inside the page', async () => {
    const { host, wrapper } = setup()
    await open(host)
    pointer('pointermove', 955, 5)
    await settle()
    expect(wrapper.get('.fx-capture-cross').attributes('style')).toContain('left: 955px; top: 5px')
    expect(wrapper.get('.fx-capture-tip').attributes('style')).toContain('left: 948px; top: 12px')
    expect(wrapper.get('.fx-capture-tip').text()).toBe('Drag to select target')
    wrapper.unmount()
  })
})
