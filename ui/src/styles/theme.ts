// The page's look: light, dark or following the system.
import { computed, ref } from 'vue'
import type { GlobalThemeOverrides } from 'naive-ui'

export type ThemeMode = 'light' | 'dark' | 'system'

export function isThemeMode(value: unknown): value is ThemeMode {
  return value === 'light' || value === 'dark' || value === 'system'
}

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
const themeOverrides = computed<GlobalThemeOverrides>(() => ({ common: { ...(isDark.value ? darkCommon : lightCommon) } }))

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
