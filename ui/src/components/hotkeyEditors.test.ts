// The two hotkey editors: the toolbar's modal and the settings dialog's Hotkeys tab.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import { BLUR_SETTLE_MS } from '../composables/closeOnBlur'
import { createPageI18n } from '../i18n'
import HotkeysPanel from './HotkeysPanel.vue'
import TopbarHotkeyModal from './TopbarHotkeyModal.vue'

const hotkeys = { startStop: 'F8', panicStop: 'CTRL+F8', recordNew: 'F9', toggleWindow: 'F2' }
const wrappers: VueWrapper[] = []

function press(key: string, init: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true, ...init })
  window.dispatchEvent(event)
  return event
}

function backEndCapture(hotkey: string) {
  window.dispatchEvent(new CustomEvent('pavro-hotkey-capture', { detail: { hotkey } }))
}

afterEach(() => {
  vi.useRealTimers()
  for (const wrapper of wrappers.splice(0)) wrapper.unmount()
  document.body.innerHTML = ''
})

function mountEditor(props: Record<string, unknown> = {}) {
  const wrapper = mount(TopbarHotkeyModal, {
    props: { open: true, hotkeys, startStopDisplay: 'F8', recordNewDisplay: 'F9', ...props },
    global: { plugins: [createPageI18n('en-US')] },
    attachTo: document.body,
  })
  wrappers.push(wrapper)
  return wrapper
}

const hint = (w: VueWrapper) => w.find('.new-topbar-hotkey-hint').text()
const preview = (w: VueWrapper) => w.find('.new-topbar-hotkey-preview').text().replace(/\s+/g, '')
const captureStates = (w: VueWrapper) => (w.emitted('capture-state-change') ?? []).map((e) => e[0])

describe('TopbarHotkeyModal', () => {
  it('captures keys and back-end input, confirms with Enter and closes', async () => {
    const w = mountEditor()
    expect(hint(w)).toBe('Click to change')
    await w.find('.new-topbar-hotkey-preview').trigger('click')
    expect(w.find('.new-topbar-hotkey-placeholder').exists()).toBe(true)
    expect(hint(w)).toContain('Enter to confirm')

    expect(press('Shift', { shiftKey: true }).defaultPrevented).toBe(true)
    await nextTick()
    expect(hint(w)).toContain('Enter to confirm') // a bare modifier says nothing
    press('!', { shiftKey: true })
    await nextTick()
    expect(w.find('.new-topbar-hotkey-hint').classes()).toContain('is-error')
    expect(hint(w)).toBe('Invalid hotkey. Please try again.')

    press('k', { ctrlKey: true, altKey: true })
    await nextTick()
    expect(preview(w)).toBe('Ctrl+Alt+K')
    backEndCapture(' ctrl+mouse_x2 ')
    await nextTick()
    expect(w.findAll('.new-topbar-hotkey-keycap').map((k) => k.text())).toEqual(['Ctrl'])
    expect(w.find('.new-topbar-hotkey-mouse-token .is-x2').exists()).toBe(true)

    press('Enter')
    await nextTick()
    expect(w.emitted('update:hotkeys')).toEqual([[{ startStop: 'CTRL+MOUSE_X2' }]])
    expect(w.emitted('close')).toHaveLength(1)
    expect(captureStates(w)).toEqual([false, true, false])
  })

  it('refuses a hotkey another one has, and an empty one, and stays capturing', async () => {
    const w = mountEditor({ field: 'recordNew' })
    expect(w.find('.new-modal-title').text()).toBe('Record Hotkey')
    await w.find('.new-topbar-hotkey-preview').trigger('click')
    press('Enter')
    await nextTick()
    expect(hint(w)).toBe('Invalid hotkey. Please try again.')
    press('F2')
    press('Enter')
    await nextTick()
    expect(hint(w)).toBe('Hotkey conflict: shortcuts cannot be duplicated.')
    expect(w.emitted('update:hotkeys')).toBeUndefined()
    expect(w.find('.new-topbar-hotkey-preview').classes()).toContain('is-capturing')
  })

  it('Escape ends capturing first, then closes; auto-repeat is ignored', async () => {
    const w = mountEditor()
    await w.find('.new-topbar-hotkey-preview').trigger('click')
    press('a')
    expect(press('b', { repeat: true }).defaultPrevented).toBe(true)
    await nextTick()
    expect(preview(w)).toBe('A')
    expect(press('Escape').defaultPrevented).toBe(true)
    await nextTick()
    expect(w.find('.new-topbar-hotkey-preview').classes()).not.toContain('is-capturing')
    expect(w.emitted('close')).toBeUndefined()
    // Idle: other keys are left to the page.
    expect(press('a').defaultPrevented).toBe(false)
    press('Escape')
    expect(w.emitted('close')).toHaveLength(1)
  })

  it('closes when the window loses focus, ending the capture, but not for a key grab', async () => {
    vi.useFakeTimers()
    const w = mountEditor()
    await w.find('.new-topbar-hotkey-preview').trigger('click')
    // A registered hotkey pressed and let go: the focus is back at once.
    window.dispatchEvent(new Event('blur'))
    window.dispatchEvent(new Event('focus'))
    vi.advanceTimersByTime(BLUR_SETTLE_MS * 2)
    expect(w.emitted('close')).toBeUndefined()
    window.dispatchEvent(new Event('blur'))
    vi.advanceTimersByTime(BLUR_SETTLE_MS)
    await nextTick()
    expect(w.emitted('close')).toHaveLength(1)
    expect(captureStates(w).at(-1)).toBe(false)
  })

  it('resets to the default unless another hotkey holds it', async () => {
    const w = mountEditor({ hotkeys: { ...hotkeys, startStop: 'F7' } })
    await w.find('.new-topbar-hotkey-reset').trigger('click')
    expect(w.emitted('update:hotkeys')).toEqual([[{ startStop: 'F8' }]])
    expect(w.emitted('close')).toBeUndefined()

    const blocked = mountEditor({ hotkeys: { ...hotkeys, startStop: 'F7', recordNew: 'F8' } })
    await blocked.find('.new-topbar-hotkey-reset').trigger('click')
    expect(blocked.emitted('update:hotkeys')).toBeUndefined()
    expect(hint(blocked)).toBe('Hotkey conflict: shortcuts cannot be duplicated.')
    expect(mountEditor().find('.new-topbar-hotkey-reset').exists()).toBe(false)
  })
})

function mountPanel(props: Record<string, unknown> = {}) {
  const wrapper = mount(HotkeysPanel, {
    props: { hotkeys, applyError: '', applyErrorSeq: 0, ...props },
    global: { plugins: [createPageI18n('en-US')] },
    attachTo: document.body,
  })
  wrappers.push(wrapper)
  return wrapper
}

const card = (w: VueWrapper, field: string) => w.find(`.new-hotkey-shortcut-card[data-field="${field}"]`)

describe('HotkeysPanel', () => {
  it('saves a confirmed hotkey and finishes once the hotkeys passed in hold it', async () => {
    const w = mountPanel()
    expect(w.findAll('.new-hotkey-shortcut-card.is-editable').map((c) => c.attributes('data-field'))).toEqual([
      'startStop',
      'recordNew',
      'toggleWindow',
    ])
    await card(w, 'toggleWindow').trigger('keydown', { key: 'Enter' })
    expect(card(w, 'toggleWindow').classes()).toContain('is-capturing')
    press('F4', { altKey: true })
    press('Enter')
    await nextTick()
    expect(w.emitted('update:hotkeys')).toEqual([[{ toggleWindow: 'ALT+F4' }]])
    // Pending: further keys are swallowed and change nothing.
    press('x')
    await nextTick()
    expect(card(w, 'toggleWindow').find('.new-hotkey-shortcut-value').text().replace(/\s+/g, '')).toBe('Alt+F4')

    await w.setProps({ hotkeys: { ...hotkeys, toggleWindow: 'alt+f4' } })
    expect(card(w, 'toggleWindow').classes()).not.toContain('is-capturing')
    expect(w.emitted('capture-state-change')!.map((e) => e[0])).toEqual([false, true, false])
  })

  it('a failed save leaves the card capturing with the message and the old hotkey', async () => {
    const w = mountPanel()
    await card(w, 'startStop').trigger('click')
    press('F7')
    press('Enter')
    const message = 'A system-level shortcut is occupied, so changes could not be saved.'
    await w.setProps({ applyError: message, applyErrorSeq: 1 })
    const hintEl = card(w, 'startStop').find('.new-hotkey-shortcut-hint')
    expect(hintEl.text()).toBe(message)
    expect(hintEl.classes()).toContain('is-error')
    // Capturing again: another key can be tried.
    press('F6')
    await nextTick()
    expect(card(w, 'startStop').find('.new-hotkey-shortcut-value').text().trim()).toBe('F6')
    press('Escape')
    await nextTick()
    expect(card(w, 'startStop').find('.new-hotkey-shortcut-value').text().trim()).toBe('F8')
  })

  it('refuses a duplicate of a hidden hotkey and switches cards dropping what was captured', async () => {
    const w = mountPanel()
    await card(w, 'recordNew').trigger('click')
    press('F8', { ctrlKey: true }) // the panic hotkey, not shown in the tab
    press('Enter')
    await nextTick()
    expect(card(w, 'recordNew').find('.new-hotkey-shortcut-hint').text()).toBe('Hotkey conflict: shortcuts cannot be duplicated.')
    expect(w.emitted('update:hotkeys')).toBeUndefined()
    await card(w, 'startStop').trigger('click')
    expect(card(w, 'recordNew').classes()).not.toContain('is-capturing')
    expect(card(w, 'startStop').find('.new-hotkey-shortcut-placeholder').exists()).toBe(true)
  })

  it('reports that capturing stopped when it is removed mid-capture', async () => {
    const states: boolean[] = []
    const w = mountPanel({ 'onCapture-state-change': (capturing: boolean) => states.push(capturing) })
    await card(w, 'startStop').trigger('click')
    w.unmount()
    wrappers.splice(wrappers.indexOf(w), 1)
    expect(states).toEqual([false, true, false])
  })
})
