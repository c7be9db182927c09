// The rules both hotkey editors share: a key press turned into the hotkey text the back end
// takes, duplicate checks, and the message keys for the back end's hotkey errors.

export type HotkeyField = 'startStop' | 'panicStop' | 'recordNew' | 'toggleWindow'
export type HotkeySet = Record<HotkeyField, string>
export type HotkeyPatch = Partial<HotkeySet>
export type SaveSource = 'topbar' | 'settings'

export const HOTKEY_FIELDS: readonly HotkeyField[] = ['startStop', 'panicStop', 'recordNew', 'toggleWindow']
export const DEFAULT_HOTKEYS: Readonly<HotkeySet> = { startStop: 'F8', panicStop: 'CTRL+F8', recordNew: 'F9', toggleWindow: 'F2' }

// Hotkey texts are compared trimmed and upper-cased.
export function normalizeHotkey(text: unknown): string {
  return typeof text === 'string' ? text.trim().toUpperCase() : ''
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta'])

// Browser key values with a name of their own, and the token each stands for.
const NAMED_KEYS: Readonly<Record<string, string>> = {
  Enter: 'ENTER',
  Tab: 'TAB',
  ' ': 'SPACE',
  Spacebar: 'SPACE',
  ArrowUp: 'UP',
  ArrowDown: 'DOWN',
  ArrowLeft: 'LEFT',
  ArrowRight: 'RIGHT',
  Escape: 'ESC',
}

const LETTER_OR_DIGIT = /^[a-zA-Z0-9]$/
const FUNCTION_KEY = /^F([1-9]|1[0-9]|2[0-4])$/i

export type KeyLike = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>

export function isModifierKey(key: string | undefined | null): boolean {
  return !key || MODIFIER_KEYS.has(key)
}

// The main-key token of a browser key value, or null for a key no hotkey can use (modifiers,
// characters a modifier changed such as "!" or "å", keys without a token).
export function mainKeyToken(key: string | undefined | null): string | null {
  if (isModifierKey(key)) return null
  const value = key as string
  if (LETTER_OR_DIGIT.test(value)) return value.toUpperCase()
  if (FUNCTION_KEY.test(value)) return value.toUpperCase()
  return NAMED_KEYS[value] ?? null
}

// A key press as hotkey text: the held modifiers in the order CTRL, ALT, SHIFT, SUPER, then the
// main key, joined by "+"; null when the press has no main key.
export function hotkeyFromKeyEvent(event: KeyLike): string | null {
  const main = mainKeyToken(event.key)
  if (!main) return null
  const parts: string[] = []
  if (event.ctrlKey) parts.push('CTRL')
  if (event.altKey) parts.push('ALT')
  if (event.shiftKey) parts.push('SHIFT')
  if (event.metaKey) parts.push('SUPER')
  parts.push(main)
  return parts.join('+')
}

export function hasModifier(event: KeyLike): boolean {
  return event.ctrlKey || event.altKey || event.shiftKey || event.metaKey
}

// Toolbar editor: `text` for `field` clashes with one of the other three hotkeys.
export function conflictsWithOthers(hotkeys: Partial<HotkeySet>, field: HotkeyField, text: string): boolean {
  const wanted = normalizeHotkey(text)
  return HOTKEY_FIELDS.some((other) => other !== field && normalizeHotkey(hotkeys[other]) === wanted)
}

// Settings tab: some two of the four hotkeys are the same.
export function hasDuplicate(hotkeys: Partial<HotkeySet>): boolean {
  const texts = HOTKEY_FIELDS.map((field) => normalizeHotkey(hotkeys[field]))
  return texts.some((text, i) => texts.indexOf(text) !== i)
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  try {
    return JSON.stringify(error) ?? ''
  } catch {
    return String(error)
  }
}

// The back end says a shortcut is held elsewhere in these words; "already taken" is how this
// platform's key grabs put it.
const OCCUPIED = ['already registered', 'in use', 'already taken']

export function isInputMonitoringDenied(text: unknown): boolean {
  return errorText(text).toLowerCase().includes('input_monitoring_permission_denied')
}

// The back end refuses a key that types text (a letter, digit, symbol, space, Enter, Tab)
// held without Ctrl, Alt or Super: claimed, it could not be typed anywhere any more.
const TYPES_TEXT = 'types text without'

export function isTypingKeyReason(reason: unknown): boolean {
  return errorText(reason).toLowerCase().includes(TYPES_TEXT)
}

export function isOccupiedReason(reason: unknown): boolean {
  const lower = errorText(reason).toLowerCase()
  return OCCUPIED.some((phrase) => lower.includes(phrase))
}

// The message key for a failed hotkey save, by where the save came from.
export function saveErrorMessageKey(error: unknown, source: SaveSource): string {
  const text = errorText(error).toLowerCase()
  if (text.includes('input_monitoring_permission_denied')) return 'errors.inputMonitoringRequired'
  if (text.includes(TYPES_TEXT)) return 'newMode.hotkeys.needsModifier'
  if (text.includes('conflicts')) return 'newMode.hotkeys.conflict'
  if ([...OCCUPIED, 'failed to register'].some((phrase) => text.includes(phrase)))
    return source === 'topbar' ? 'newMode.hotkeys.occupied' : 'newMode.hotkeys.applyBlockedByOccupied'
  if (['empty', 'unsupported hotkey key', 'invalid hotkey'].some((phrase) => text.includes(phrase)))
    return 'newMode.hotkeys.invalid'
  return 'newMode.hotkeys.applyFailed'
}

// The message key for the reason of a registration failure.
export function registerReasonMessageKey(reason: unknown): string {
  const text = errorText(reason).toLowerCase()
  if (text.includes(TYPES_TEXT)) return 'newMode.hotkeys.needsModifier'
  if (isOccupiedReason(text)) return 'newMode.hotkeys.occupied'
  if (text.includes('conflicts')) return 'newMode.hotkeys.conflict'
  if (text.includes('invalid hotkey') || text.includes('unsupported hotkey key')) return 'newMode.hotkeys.invalid'
  return 'newMode.hotkeys.applyFailed'
}
