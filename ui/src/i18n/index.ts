// Texts of both pages and the page's preferred language.
//
// Each page builds its own translator from these tables, so the main page and the overlay
// page never share a current language at run time.
import { ref, type Ref } from 'vue'
import { createI18n } from 'vue-i18n'
import enUS, { type MessageTable } from './en-US'
import zhCN from './zh-CN'

export type Locale = 'en-US' | 'zh-CN'

export const SUPPORTED_LOCALES: readonly Locale[] = ['en-US', 'zh-CN']
export const FALLBACK_LOCALE: Locale = 'en-US'

// The Chinese table carries every English key (checked here by the compiler).
const zhChecked: MessageTable = zhCN

export const messages = { 'en-US': enUS, 'zh-CN': zhChecked } as const

// Maps a language tag to one of our locales: anything Chinese (zh, zh-TW, zh_Hant...) is
// Chinese, any other non-empty tag is English, and an empty or missing tag is nothing.
export function normalizeLocale(tag: unknown): Locale | null {
  if (typeof tag !== 'string') return null
  const text = tag.trim().toLowerCase()
  if (!text) return null
  if (text === 'zh' || text.startsWith('zh-') || text.startsWith('zh_')) return 'zh-CN'
  return 'en-US'
}

// The page's starting language: the web view's preferred languages in order, then the
// document's lang attribute, then English.
export function detectLocale(
  nav: { languages?: readonly string[]; language?: string } | undefined = globalThis.navigator,
  doc: Document | undefined = globalThis.document,
): Locale {
  const list = nav?.languages && nav.languages.length > 0 ? nav.languages : nav?.language ? [nav.language] : []
  for (const tag of list) {
    const locale = normalizeLocale(tag)
    if (locale) return locale
  }
  return normalizeLocale(doc?.documentElement?.getAttribute('lang')) ?? FALLBACK_LOCALE
}

export function isLocale(value: unknown): value is Locale {
  return value === 'en-US' || value === 'zh-CN'
}

const pageLocale: Ref<string> = ref(detectLocale())

export function useLocalePref() {
  return {
    locale: pageLocale,
    setLocale(value: string) {
      pageLocale.value = value
    },
    supported: SUPPORTED_LOCALES,
    fallback: FALLBACK_LOCALE,
  }
}

// One translator per page, starting in the page's preferred locale.
export function createPageI18n(locale: string = pageLocale.value) {
  return createI18n({
    legacy: false,
    locale,
    fallbackLocale: FALLBACK_LOCALE,
    messages: messages as unknown as Record<Locale, MessageTable>,
    missingWarn: false,
    fallbackWarn: false,
  })
}
