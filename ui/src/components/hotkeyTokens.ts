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

export type HotkeyToken = { kind: 'mouse'; button: MouseGlyphButton } | { kind: 'key'; label: string }

export function splitHotkey(raw: string | null | undefined): string[] {
  return (raw ?? '')
    .split('+')
    .map((token) => token.trim())
    .filter((token) => token.length > 0)
}

export function mouseButtonOf(token: string): MouseGlyphButton | null {
  return MOUSE_TOKENS[token.toUpperCase()] ?? null
}

export function hasMouseToken(raw: string | null | undefined): boolean {
  return splitHotkey(raw).some((token) => mouseButtonOf(token) !== null)
}

export function describeToken(token: string): HotkeyToken {
  const button = mouseButtonOf(token)
  if (button) return { kind: 'mouse', button }
  return { kind: 'key', label: KEY_LABELS[token.toUpperCase()] ?? token }
}

// A chip may shrink to a keyboard icon unless it is one plain key shown as one key.
export function canCompactToIcon(raw: string | null | undefined, display: string | null | undefined): boolean {
  const tokens = splitHotkey(raw)
  const singleKey = tokens.length === 1 && mouseButtonOf(tokens[0]) === null
  const displayCombo = splitHotkey(display).length > 1
  return !(singleKey && !displayCombo)
}
