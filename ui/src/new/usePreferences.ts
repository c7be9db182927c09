// Theme, language and close-button preferences: read from the settings at start-up, applied
// at once when changed and saved to the settings (or, for theme and language, to browser
// storage when the back end cannot save them).
import { computed, watch } from 'vue'
import { useI18n } from 'vue-i18n'
import * as bridge from '../bridge'
import { readStorage, writeStorage } from '../composables/storage'
import { isLocale, useLocalePref, type Locale } from '../i18n'
import type { useNewUiStore } from '../stores/newUi'
import { isThemeMode, useThemeMode, type ThemeMode } from '../styles/theme'

const LANG_KEY = 'pavro-new-lang'
const THEME_KEY = 'pavro-new-theme'

type CloseBehavior = 'minimizeToTray' | 'exitApplication'
interface Preference {
  theme: ThemeMode
  language: string
  closeButtonBehavior: CloseBehavior
  hotkeys: Record<string, unknown>
}
type PreferencePatch = { theme?: ThemeMode; language?: Locale; closeButtonBehavior?: CloseBehavior }

const isCloseBehavior = (value: unknown): value is CloseBehavior => value === 'minimizeToTray' || value === 'exitApplication'

export function usePreferences(ui: ReturnType<typeof useNewUiStore>, setHotkeys: (hotkeys: unknown) => void) {
  const { locale } = useI18n()
  const localePref = useLocalePref()
  const theme = useThemeMode()

  watch(
    locale,
    (value) => {
      document.documentElement.setAttribute('lang', value)
    },
    { immediate: true },
  )

  function applyLanguage(value: string) {
    locale.value = value
    localePref.locale.value = value
    localePref.setLocale(value)
  }

  // Applies a whole preference: theme, language, close button and the hotkey copy.
  function applyPreference(pref: Partial<Record<keyof Preference, unknown>>) {
    if (isThemeMode(pref.theme)) theme.setThemeMode(pref.theme)
    if (isLocale(pref.language)) applyLanguage(pref.language)
    if (isCloseBehavior(pref.closeButtonBehavior)) ui.setCloseButtonBehavior(pref.closeButtonBehavior)
    setHotkeys(pref.hotkeys)
  }

  async function loadPreferences() {
    try {
      const config = await bridge.getConfig()
      applyPreference((config?.preference ?? {}) as Record<string, unknown>)
    } catch {
      const lang = readStorage(LANG_KEY)
      const mode = readStorage(THEME_KEY)
      if (isLocale(lang)) applyLanguage(lang)
      if (isThemeMode(mode)) theme.setThemeMode(mode)
    }
  }

  // Saves one changed preference. It takes effect at once; when the back end cannot save it,
  // it stays in effect for this run and theme and language fall back to browser storage.
  async function savePreference(patch: PreferencePatch) {
    applyPreference({
      theme: patch.theme ?? theme.mode.value,
      language: patch.language ?? locale.value,
      closeButtonBehavior: patch.closeButtonBehavior ?? ui.closeButtonBehavior,
    })
    try {
      const config = await bridge.setConfig({ preference: patch })
      applyPreference((config?.preference ?? {}) as Record<string, unknown>)
    } catch {
      if (patch.theme) writeStorage(THEME_KEY, patch.theme)
      if (patch.language) writeStorage(LANG_KEY, patch.language)
    }
  }

  const settingsLanguage = computed(() => (isLocale(locale.value) ? locale.value : 'en-US'))

  return { applyPreference, loadPreferences, savePreference, settingsLanguage }
}
