// The overlay page's texts and its starting language.
// TODO(i18n): take the tables and the locale detection from the shared texts module once it
// is in the tree; the keys stay the same.
import { createI18n } from 'vue-i18n'

export type Locale = 'en-US' | 'zh-CN'

export const FALLBACK_LOCALE: Locale = 'en-US'

export function overlayMessages() {
  return {
    'en-US': { newMode: { capture: { drag: 'Drag to select target', esc: 'Esc to cancel' } } },
    'zh-CN': { newMode: { capture: { drag: '拖拽选择目标', esc: 'Esc 取消' } } },
  }
}

// "zh", "zh-…" and "zh_…" are Chinese, any other tag English; an empty tag says nothing.
export function normaliseLanguage(tag: unknown): Locale | null {
  const text = typeof tag === 'string' ? tag.trim().toLowerCase() : ''
  if (!text) return null
  return text === 'zh' || text.startsWith('zh-') || text.startsWith('zh_') ? 'zh-CN' : 'en-US'
}

// The web view's own language, before the settings are known.
export function detectLocale(): Locale {
  const tags = navigator.languages?.length ? navigator.languages : [navigator.language]
  for (const tag of tags) {
    const locale = normaliseLanguage(tag)
    if (locale) return locale
  }
  return normaliseLanguage(document.documentElement.lang) ?? FALLBACK_LOCALE
}

export function createOverlayI18n(locale: Locale = detectLocale()) {
  return createI18n({ legacy: false, locale, fallbackLocale: FALLBACK_LOCALE, messages: overlayMessages() })
}

export type OverlayI18n = ReturnType<typeof createOverlayI18n>
