import { afterEach, describe, expect, it, vi } from 'vitest'
import { useThemeMode } from './theme'

function systemDark(dark: boolean | null) {
  vi.stubGlobal(
    'matchMedia',
    dark === null
      ? undefined
      : (query: string) => ({ matches: query === '(prefers-color-scheme: dark)' && dark }),
  )
}

describe('theme mode', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    useThemeMode().setThemeMode('light')
  })

  it.each([
    ['light', true, false, '#5DBB63'],
    ['dark', false, true, '#18FF6D'],
    ['system', true, true, '#18FF6D'],
    ['system', false, false, '#5DBB63'],
    ['system', null, false, '#5DBB63'],
  ] as const)('%s with the system dark=%s is dark=%s', (mode, system, dark, primary) => {
    systemDark(system)
    const theme = useThemeMode()
    theme.setThemeMode('dark')
    theme.setThemeMode(mode)
    expect(theme.isDark.value).toBe(dark)
    expect(theme.themeOverrides.value.common?.primaryColor).toBe(primary)
  })

  it('starts light, is shared, and follows a system change only when the mode changes', () => {
    systemDark(true)
    const a = useThemeMode()
    expect(a.mode.value).toBe('light')
    a.setThemeMode('system')
    expect(useThemeMode().isDark.value).toBe(true)
    systemDark(false)
    expect(a.isDark.value).toBe(true)
    a.setThemeMode('light')
    a.setThemeMode('system')
    expect(a.isDark.value).toBe(false)
    expect(a.themeOverrides.value.common?.bodyColor).toBe('#F5FBF6')
  })
})
