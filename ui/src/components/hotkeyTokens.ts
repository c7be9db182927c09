// How a hotkey text ("CTRL+SHIFT+MOUSE_X1") is split and labelled for display.
import type { MouseGlyphButton } from './HotkeyMouseGlyph.vue'

const MOUSE_TOKENS: Record<string, MouseGlyphButton> = {
  MOUSE_LEFT: 'left',
  MOUSE_RIGHT: 'right',
  MOUSE_MIDDLE: 'middle',
  MOUSE_X1: 'x1',
  MOUSE_X2: 'x2',
}

const KEY_LABELS: Record<string, string> = { CTRL: 'Ctrl', ALT: 'Alt', SHIFT: 'Shift', SUPER: 'Win' }

// The editors show Fn and Esc by name too; other keys are shown upper-cased.
const EDITOR_LABELS: Record<string, string> = { ...KEY_LABELS, FN: 'Fn', ESC: 'Esc' }

// The window's own display text spells mouse buttons out.
const DISPLAY_LABELS: Record<string, string> = {
  ...KEY_LABELS,
  ESC: 'Esc',
  MOUSE_LEFT: 'Mouse Left',
  MOUSE_RIGHT: 'Mouse Right',
  MOUSE_MIDDLE: 'Mouse Middle',
  MOUSE_X1: 'Mouse X1',
  MOUSE_X2: 'Mouse X2',
}

export type HotkeyToken = { kind: 'mouse'; button: MouseGlyphButton } | { kind: 'key'; label: string }

export function splitHotkey(raw: string | null | undefined, trim = true): string[] {
  return (raw ?? '')
    .split('+')
    .map((token) => (trim ? token.trim() : token))
    .filter((token) => token.length > 0)
}

export function mouseButtonOf(token: string): MouseGlyphButton | null {
  return MOUSE_TOKENS[token.toUpperCase()] ?? null
}

export function hasMouseToken(raw: string | null | undefined): boolean {
  return splitHotkey(raw).some((token) => mouseButtonOf(token) !== null)
}

// A token as the toolbar chip shows it: mouse buttons as glyphs, the modifiers by name, any
// other token as it stands.
export function describeToken(token: string): HotkeyToken {
  const button = mouseButtonOf(token)
  if (button) return { kind: 'mouse', button }
  return { kind: 'key', label: KEY_LABELS[token.toUpperCase()] ?? token }
}

// A token as the two hotkey editors show it: like the chip, with Fn and Esc by name and every
// other key upper-cased.
export function editorToken(token: string): HotkeyToken {
  const button = mouseButtonOf(token)
  if (button) return { kind: 'mouse', button }
  const upper = token.toUpperCase()
  return { kind: 'key', label: EDITOR_LABELS[upper] ?? upper }
}

// The tokens of a hotkey in an editor. The toolbar editor trims each token first; the
// settings tab takes them as they stand.
export function editorTokens(raw: string | null | undefined, trim: boolean): HotkeyToken[] {
  return splitHotkey(raw, trim).map(editorToken)
}

// A hotkey as the window names it in text: "Ctrl + F8", "Mouse X1".
export function hotkeyLabel(raw: string | null | undefined): string {
  return splitHotkey(raw, false)
    .map((token) => DISPLAY_LABELS[token.toUpperCase()] ?? token.toUpperCase())
    .join(' + ')
}

const FUNCTION_KEY_1_12 = /^F([1-9]|1[0-2])$/i

// Whether the hotkey is one of F1 to F12 alone, the keys that may need Fn on a laptop.
export function isPlainFunctionKey(raw: string | null | undefined): boolean {
  return FUNCTION_KEY_1_12.test((raw ?? '').trim().toUpperCase())
}

// The display text of a hotkey: its label, with "Fn+" in front of F1 to F12 alone when the
// function keys need Fn.
export function hotkeyDisplayText(raw: string | null | undefined, fnPrefix: boolean): string {
  const label = hotkeyLabel(raw)
  return fnPrefix && isPlainFunctionKey(raw) ? `Fn+${label}` : label
}

// A chip may shrink to a keyboard icon unless it is one plain key shown as one key.
export function canCompactToIcon(raw: string | null | undefined, display: string | null | undefined): boolean {
  const tokens = splitHotkey(raw)
  const singleKey = tokens.length === 1 && mouseButtonOf(tokens[0]) === null
  const displayCombo = splitHotkey(display).length > 1
  return !(singleKey && !displayCombo)
}
