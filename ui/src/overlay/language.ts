// The overlay shows its texts in the language chosen in the settings: read once at start and
// followed through every "config-updated". Until the settings answer, the web view's language
// stands; settings that cannot be read leave it standing.
import { invoke, listen } from '../bridge'
import { isLocale, type Locale } from '../i18n'

interface ConfigLike {
  preference?: { language?: unknown }
}

function languageOf(config: unknown): Locale | null {
  const language = (config as ConfigLike | null)?.preference?.language
  return isLocale(language) ? language : null
}

// Calls `apply` with each language the settings choose; answers the function that stops
// following them.
export function followSettingsLanguage(apply: (locale: Locale) => void): () => void {
  // An update that arrives while the first read is under way is newer than its answer.
  let updated = false
  let stopped = false
  const stop = listen<unknown>('config-updated', (config) => {
    const locale = languageOf(config)
    if (!locale) return
    updated = true
    apply(locale)
  })
  invoke<unknown>('get_config').then(
    (config) => {
      const locale = languageOf(config)
      if (locale && !updated && !stopped) apply(locale)
    },
    (error: unknown) => console.warn('overlay: settings unavailable, keeping the system language', error),
  )
  return () => {
    stopped = true
    stop()
  }
}
