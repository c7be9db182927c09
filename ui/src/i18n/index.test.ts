import { describe, expect, it } from 'vitest'
import { createPageI18n, detectLocale, messages, normalizeLocale, useLocalePref } from './index'

type Tree = { [key: string]: string | Tree }

function leaves(tree: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>()
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name
    if (typeof value === 'string') out.set(key, value)
    else for (const [k, v] of leaves(value, key)) out.set(k, v)
  }
  return out
}

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()
const en = leaves(messages['en-US'] as unknown as Tree)
const zh = leaves(messages['zh-CN'] as unknown as Tree)

describe('language tags', () => {
  it.each([
    ['zh', 'zh-CN'],
    ['zh-TW', 'zh-CN'],
    ['zh_hant', 'zh-CN'],
    ['ZH', 'zh-CN'],
    ['  zh-Hant-TW ', 'zh-CN'],
    ['fr-FR', 'en-US'],
    ['en', 'en-US'],
    ['zhx', 'en-US'],
    ['', null],
    ['   ', null],
    [undefined, null],
  ])('%j gives %j', (tag, locale) => {
    expect(normalizeLocale(tag)).toBe(locale)
  })

  it('takes the first preferred language that names a locale, then the page, then English', () => {
    const doc = (lang: string | null) =>
      ({ documentElement: { getAttribute: () => lang } }) as unknown as Document
    expect(detectLocale({ languages: ['zh-Hant-TW', 'en-US'] }, doc('en'))).toBe('zh-CN')
    expect(detectLocale({ languages: ['', 'fr'] }, doc('zh'))).toBe('en-US')
    expect(detectLocale({ languages: [], language: 'zh-SG' }, doc('en'))).toBe('zh-CN')
    expect(detectLocale({ languages: [] }, doc('zh-CN'))).toBe('zh-CN')
    expect(detectLocale({}, doc(null))).toBe('en-US')
  })

  it('shares one preference per page', () => {
    const a = useLocalePref()
    const b = useLocalePref()
    a.setLocale('zh-CN')
    expect(b.locale.value).toBe('zh-CN')
    expect(b.supported).toEqual(['en-US', 'zh-CN'])
    expect(b.fallback).toBe('en-US')
  })
})

describe('message tables', () => {
  it('hold the same groups in the same order, every English key in Chinese', () => {
    expect(Object.keys(messages['zh-CN'])).toEqual(Object.keys(messages['en-US']))
    expect(Object.keys(messages['en-US'])).toHaveLength(19)
    // 500 texts, plus the messages of refusals from the back end and of failed saves of the
    // recordings and the click settings, of feedback over the size limits, of the
    // permission prompts where the display server (not a settings page) decides and of
    // hotkey capture that could not be ended; the Chinese table has 27 more runtime texts.
    const added = [
      'errors.recordingActive',
      'errors.runtimeRunning',
      'errors.clickerRunning',
      'recording.guard.saveFailed',
      // recordings that could not be written, and a replay of one with nothing to play
      'recording.guard.diskFull',
      'recording.guard.saved',
      'recording.notSaved',
      'errors.recordingEmpty',
      'newMode.autoClick.saveFailed',
      'newMode.autoClick.saveUnreachable',
      'newMode.feedback.messageTooLong',
      'newMode.feedback.nameTooLong',
      // a build without a feedback service or a web site, a link that cannot be opened
      'newMode.feedback.unavailable',
      'newMode.about.openLinkFailed',
      'errors.permissionClose',
      ...['screenRecording', 'accessibility', 'inputMonitoring'].flatMap((p) =>
        ['Title', 'Summary', 'Guide'].map((part) => `errors.x11.${p}Dialog${part}`),
      ),
      'errors.hotkeyCaptureOffFailed',
      ...['windowGone', 'templateMissing', 'templateUnreadable', 'templateTooLarge', 'notFound', 'failed'].map(
        (k) => `errors.find.${k}`,
      ),
      // a build without an update server, a hotkey key that types text
      'newMode.about.state.unavailableTitle',
      'newMode.about.state.unavailableDesc',
      'newMode.hotkeys.needsModifier',
      'errors.hotkeyNeedsModifier',
      // The window's own menu (desktops without a tray) and the X11 form of the requirement
      // for recording input.
      ...['menu', 'settings', 'feedback', 'quit'].map((item) => `mini.window.${item}`),
      'errors.x11.inputMonitoringRequired',
      // A target image or a captured region without detail to find, and a failed capture.
      'errors.find.templateNoDetail',
      'errors.capture.noDetail',
      'errors.capture.failed',
      // a capture the back end gave up (its page died or stopped answering)
      'newMode.capture.overlayEnded',
      'newMode.capture.overlayUnresponsive',
    ]
    expect(added.every((key) => en.has(key))).toBe(true)
    expect(en.size).toBe(500 + added.length)
    expect(zh.size).toBe(527 + added.length)
    const missing = [...en.keys()].filter((key) => !zh.has(key))
    expect(missing).toEqual([])
    const onlyZh = [...zh.keys()].filter((key) => !en.has(key))
    expect(onlyZh.every((key) => key.startsWith('runtime.'))).toBe(true)
  })

  it('use the same placeholders in both languages', () => {
    const differ = [...en].filter(([key, text]) => placeholders(text).join() !== placeholders(zh.get(key)!).join())
    expect(differ.map(([key]) => key)).toEqual(['status.reason.duration'])
  })

  it('render every text in both languages with its placeholders filled', () => {
    const i18n = createPageI18n('en-US')
    const { t } = i18n.global
    for (const locale of ['en-US', 'zh-CN'] as const) {
      i18n.global.locale.value = locale
      for (const [key, text] of locale === 'en-US' ? en : zh) {
        const values = Object.fromEntries(placeholders(text).map((name) => [name, `<${name}>`]))
        const shown = t(key, values)
        expect(shown, key).not.toMatch(/[{}]/)
        expect(shown.length, key).toBeGreaterThan(0)
      }
    }
  })

  it.each([
    ['en-US', 'newMode.topbar.fnHint.title', { hotkey: 'F8' }, "If pressing F8 doesn't stop, try Fn + F8"],
    ['zh-CN', 'newMode.topbar.fnHint.title', { hotkey: 'F8' }, '若按 F8 无法停止，可尝试 Fn + F8'],
    ['en-US', 'errors.hotkeyRegisterFailed', { hotkey: 'F9', reason: 'busy' }, 'Hotkey F9 failed to register. It may be in use by another app: busy'],
    ['en-US', 'errors.hotkeyRegisterFailedNoReason', { hotkey: 'F9' }, 'Hotkey F9 failed to register. It may be in use by another app'],
    ['zh-CN', 'newMode.topbar.hotkeyEditor.captureHint', {}, 'Enter 确认 · Esc 取消\n鼠标左键需长按'],
    ['en-US', 'newMode.hotkeys.captureHint', {}, 'Enter to confirm · Esc to cancel\nLeft mouse requires hold'],
    ['zh-CN', 'errors.inputMonitoringRequired', {}, '需要“输入监听”权限才能全局录制。请前往：系统设置 > 隐私与安全性 > 输入监听 > "+" 号 > Pavro'],
    ['zh-CN', 'status.reason.duration', { duration: '30s' }, '已达到最长运行时长 30s'],
    ['zh-CN', 'newMode.topbar.status.find.accuracy', { percent: 85 }, '精度 85%'],
    ['en-US', 'errors.accessibilityDialogGuide', {}, 'Go to System Settings > Privacy & Security > Accessibility, then enable Pavro.'],
    ['zh-CN', 'brand', {}, 'Quelo'],
    // A locale without a table falls back to English.
    ['fr-FR', 'newMode.topbar.button.start', {}, 'Start'],
  ])('%s %s', (locale, key, values, expected) => {
    const { t } = createPageI18n(locale).global
    expect(t(key, values)).toBe(expected)
  })
})
