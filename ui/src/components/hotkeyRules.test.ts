import { describe, expect, it } from 'vitest'
import {
  conflictsWithOthers,
  hasDuplicate,
  hotkeyFromKeyEvent,
  registerReasonMessageKey,
  saveErrorMessageKey,
  type KeyLike,
} from './hotkeyRules'
import { editorTokens, hotkeyDisplayText } from './hotkeyTokens'

const key = (value: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key: value,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
})

describe('a key press as hotkey text', () => {
  it.each([
    [key('a'), 'A'],
    [key('Z', { shiftKey: true }), 'SHIFT+Z'],
    [key('7', { ctrlKey: true, altKey: true }), 'CTRL+ALT+7'],
    [key('f8'), 'F8'],
    [key('F24'), 'F24'],
    [key('F25'), null],
    [key('F0'), null],
    [key('Enter', { ctrlKey: true }), 'CTRL+ENTER'],
    [key('Escape', { shiftKey: true }), 'SHIFT+ESC'],
    [key(' '), 'SPACE'],
    [key('Spacebar'), 'SPACE'],
    [key('Tab'), 'TAB'],
    [key('ArrowUp'), 'UP'],
    [key('ArrowDown'), 'DOWN'],
    [key('ArrowLeft', { metaKey: true }), 'SUPER+LEFT'],
    [key('ArrowRight'), 'RIGHT'],
    // Modifiers are written in one order whatever was held.
    [key('k', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), 'CTRL+ALT+SHIFT+SUPER+K'],
    // A modifier that changed the character leaves no usable key.
    [key('!', { shiftKey: true }), null],
    [key('å', { altKey: true }), null],
    [key('Control', { ctrlKey: true }), null],
    [key('Shift', { shiftKey: true }), null],
    [key('Meta'), null],
    [key('Backspace'), null],
    [key(''), null],
  ])('%o gives %j', (event, text) => {
    expect(hotkeyFromKeyEvent(event)).toBe(text)
  })
})

describe('conflicts', () => {
  const hotkeys = { startStop: 'F8', panicStop: 'CTRL+F8', recordNew: 'F9', toggleWindow: 'F2' }

  it('the toolbar editor compares the new text with the three other hotkeys, trimmed and in any case', () => {
    expect(conflictsWithOthers(hotkeys, 'startStop', ' ctrl+f8 ')).toBe(true)
    expect(conflictsWithOthers(hotkeys, 'startStop', 'f9')).toBe(true)
    expect(conflictsWithOthers(hotkeys, 'startStop', 'F8')).toBe(false)
    expect(conflictsWithOthers(hotkeys, 'recordNew', 'F8')).toBe(true)
    expect(conflictsWithOthers(hotkeys, 'recordNew', 'F7')).toBe(false)
  })

  it('the settings tab refuses any two equal hotkeys, the panic hotkey included', () => {
    expect(hasDuplicate(hotkeys)).toBe(false)
    expect(hasDuplicate({ ...hotkeys, toggleWindow: 'ctrl+F8' })).toBe(true)
    expect(hasDuplicate({ ...hotkeys, recordNew: ' f2' })).toBe(true)
  })
})

describe('hotkey error messages', () => {
  it.each([
    ['INPUT_MONITORING_PERMISSION_DENIED', 'errors.inputMonitoringRequired', 'errors.inputMonitoringRequired'],
    ['hotkey conflicts detected', 'newMode.hotkeys.conflict', 'newMode.hotkeys.conflict'],
    [
      'failed to apply hotkeys: ALT+F4 (Failed to register start/stop hotkey: the shortcut is already taken by another program)',
      'newMode.hotkeys.occupied',
      'newMode.hotkeys.applyBlockedByOccupied',
    ],
    ['HotKey already registered: F7', 'newMode.hotkeys.occupied', 'newMode.hotkeys.applyBlockedByOccupied'],
    ['key in use', 'newMode.hotkeys.occupied', 'newMode.hotkeys.applyBlockedByOccupied'],
    ['invalid hotkey format: CTRL+', 'newMode.hotkeys.invalid', 'newMode.hotkeys.invalid'],
    ['unsupported hotkey key: PAUSE', 'newMode.hotkeys.invalid', 'newMode.hotkeys.invalid'],
    ['start/stop hotkey cannot be empty', 'newMode.hotkeys.invalid', 'newMode.hotkeys.invalid'],
    [
      'failed to apply hotkeys: A (Failed to register start/stop hotkey: A types text without CTRL, ALT or SUPER)',
      'newMode.hotkeys.needsModifier',
      'newMode.hotkeys.needsModifier',
    ],
    ['failed to write the settings file', 'newMode.hotkeys.applyFailed', 'newMode.hotkeys.applyFailed'],
    [{ error_code: 'X' }, 'newMode.hotkeys.applyFailed', 'newMode.hotkeys.applyFailed'],
  ])('a save failing with %j', (error, topbar, settings) => {
    expect(saveErrorMessageKey(error, 'topbar')).toBe(topbar)
    expect(saveErrorMessageKey(error, 'settings')).toBe(settings)
  })

  it.each([
    ['Failed to register record hotkey: the shortcut is already taken by another program', 'newMode.hotkeys.occupied'],
    ['Failed to register panic hotkey: HotKey already registered: CTRL+F8', 'newMode.hotkeys.occupied'],
    ['hotkey conflicts detected', 'newMode.hotkeys.conflict'],
    ['invalid hotkey format: +', 'newMode.hotkeys.invalid'],
    ['record hotkey cannot be empty', 'newMode.hotkeys.applyFailed'],
    ['Timed out while starting mouse hotkey listener', 'newMode.hotkeys.applyFailed'],
    ['Failed to register record hotkey: SHIFT+A types text without CTRL, ALT or SUPER', 'newMode.hotkeys.needsModifier'],
  ])('a registration failure because %j', (reason, message) => {
    expect(registerReasonMessageKey(reason)).toBe(message)
  })
})

describe('hotkey labels', () => {
  it('shows F1 to F12 alone with Fn when the function keys need it, nothing else', () => {
    expect(hotkeyDisplayText('F8', true)).toBe('Fn+F8')
    expect(hotkeyDisplayText('f12', true)).toBe('Fn+F12')
    expect(hotkeyDisplayText('F8', false)).toBe('F8')
    expect(hotkeyDisplayText('F13', true)).toBe('F13')
    expect(hotkeyDisplayText('CTRL+F8', true)).toBe('Ctrl + F8')
    expect(hotkeyDisplayText('super+shift+mouse_x1', false)).toBe('Win + Shift + Mouse X1')
  })

  it('draws mouse buttons as glyphs and names Fn and Esc in the editors', () => {
    expect(editorTokens(' fn + esc + super+mouse_left', true)).toEqual([
      { kind: 'key', label: 'Fn' },
      { kind: 'key', label: 'Esc' },
      { kind: 'key', label: 'Win' },
      { kind: 'mouse', button: 'left' },
    ])
  })
})
