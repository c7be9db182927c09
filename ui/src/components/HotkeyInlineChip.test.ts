import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import HotkeyInlineChip from './HotkeyInlineChip.vue'
import { canCompactToIcon } from './hotkeyTokens'

function parts(wrapper: ReturnType<typeof mount>) {
  return wrapper.findAll('.new-hotkey-inline > span').map((span) => {
    const glyph = span.find('.new-hotkey-inline-mouse')
    return glyph.exists() ? `mouse:${glyph.classes().find((c) => c.startsWith('is-'))}` : span.text()
  })
}

describe('HotkeyInlineChip', () => {
  it.each([
    [{ raw: 'CTRL+SHIFT+MOUSE_X1', display: 'Ctrl + Shift + Mouse X1' }, ['Ctrl', '+', 'Shift', '+', 'mouse:is-x1']],
    [{ raw: ' super + mouse_left ', display: 'Win + Mouse Left' }, ['Win', '+', 'mouse:is-left']],
    [{ raw: 'ALT++MOUSE_MIDDLE', display: '' }, ['Alt', '+', 'mouse:is-middle']],
    [{ raw: 'fn+MOUSE_RIGHT', display: '' }, ['fn', '+', 'mouse:is-right']],
  ])('draws %j as tokens', (props, expected) => {
    const wrapper = mount(HotkeyInlineChip, { props })
    expect(wrapper.get('.new-hotkey-inline').attributes('aria-hidden')).toBe('true')
    expect(parts(wrapper)).toEqual(expected)
  })

  it.each([
    [{ raw: 'F9', display: '' }, 'F8'],
    [{ raw: 'CTRL+F2', display: 'Ctrl + F2' }, 'Ctrl + F2'],
    [{ raw: '', display: 'F10' }, 'F10'],
  ])('shows %j as its display text', (props, text) => {
    const wrapper = mount(HotkeyInlineChip, { props })
    expect(wrapper.find('.new-hotkey-inline').exists()).toBe(false)
    expect(wrapper.text()).toBe(text)
    expect(wrapper.attributes('aria-hidden')).toBeUndefined()
  })

  it('shows only the keyboard icon when compacted, whatever the hotkey', () => {
    const wrapper = mount(HotkeyInlineChip, { props: { raw: 'CTRL+MOUSE_X2', display: 'x', compactToIcon: true } })
    expect(wrapper.classes()).toContain('new-hotkey-inline-icon-only')
    expect(wrapper.find('svg').exists()).toBe(true)
    expect(wrapper.text()).toBe('')
  })

  it('the marked part of the mouse glyph follows the button', () => {
    const wrapper = mount(HotkeyInlineChip, { props: { raw: 'MOUSE_X2', display: '' } })
    const glyph = wrapper.get('.new-hotkey-inline-mouse')
    expect(glyph.classes()).toContain('is-x2')
    expect(glyph.findAll('.new-hotkey-inline-mouse-side')).toHaveLength(2)
    expect(glyph.find('.new-hotkey-inline-mouse-wheel > .new-hotkey-inline-mouse-wheel-core').exists()).toBe(true)
  })
})

describe('compacting a chip to an icon', () => {
  it.each([
    ['F8', 'F8', false],
    ['F8', 'Ctrl + F8', true],
    ['CTRL+F8', 'Ctrl + F8', true],
    ['MOUSE_X1', 'Mouse X1', true],
    ['', '', true],
  ])('raw %j display %j may compact: %s', (raw, display, expected) => {
    expect(canCompactToIcon(raw, display)).toBe(expected)
  })
})
