// The page's look: light, dark or following the system.
import { computed, ref } from 'vue'
import type { GlobalThemeOverrides } from 'naive-ui'

export type ThemeMode = 'light' | 'dark' | 'system'

export function isThemeMode(value: unknown): value is ThemeMode {
  return value === 'light' || value === 'dark' || value === 'system'
}

// The desktop's own interface font first (on Linux `system-ui` is the GTK font), then the
// usual interface fonts of each system, with CJK faces for the Chinese texts. Every text of
// the page, the component library's included, takes this one stack: named fonts such as
// Arial or Helvetica are left out, since fontconfig swaps them for look-alikes that differ
// from the system font.
export const UI_FONT_FAMILY = [
  'system-ui',
  '-apple-system',
  'BlinkMacSystemFont',
  "'Segoe UI'",
  'Cantarell',
  'Ubuntu',
  "'Noto Sans'",
  "'DejaVu Sans'",
  "'PingFang SC'",
  "'Noto Sans CJK SC'",
  "'WenQuanYi Micro Hei'",
  "'Microsoft YaHei'",
  'sans-serif',
].join(', ')

const lightCommon = {
  primaryColor: '#5DBB63',
  primaryColorHover: '#59b05f',
  primaryColorPressed: '#4c9a52',
  primaryColorSuppl: '#5DBB63',
  bodyColor: '#F5FBF6',
}

const darkCommon = {
  primaryColor: '#18FF6D',
  primaryColorHover: '#1cfb6c',
  primaryColorPressed: '#12e45f',
  primaryColorSuppl: '#18FF6D',
  bodyColor: '#0B0F0E',
}

export function systemPrefersDark(): boolean {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches
  } catch {
    return false
  }
}

const mode = ref<ThemeMode>('light')
// The system's appearance is asked only when the mode changes: a later change of the
// system's look shows after the next mode change or reload.
const isDark = computed(() => (mode.value === 'system' ? systemPrefersDark() : mode.value === 'dark'))
const themeOverrides = computed<GlobalThemeOverrides>(() => ({
  common: { ...(isDark.value ? darkCommon : lightCommon), fontFamily: UI_FONT_FAMILY },
}))

export function useThemeMode() {
  return {
    mode,
    isDark,
    themeOverrides,
    setThemeMode(value: ThemeMode) {
      mode.value = value
    },
  }
}
