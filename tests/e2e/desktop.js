// What the desktop tests share (desktop.test.js at scale 1, desktop_scale2.test.js with
// GDK_SCALE=2): the page shown in each language and theme, the window menu, a long error
// toast and the settings dialog with keyboard focus, each checked and saved as a screenshot.
import assert from 'node:assert/strict'
import { Key } from 'selenium-webdriver'
import * as h from './harness.js'

export const looks = [
  ['en-US', 'light'],
  ['en-US', 'dark'],
  ['zh-CN', 'light'],
  ['zh-CN', 'dark'],
]

export const menuTexts = {
  'en-US': ['Settings…', 'Feedback…', 'Quit Pavro Auto Clicker'],
  'zh-CN': ['设置…', '反馈…', '退出'],
}

const js = (session, script, ...args) => session.executeScript(script, ...args)
const exists = (session, selector) => js(session, `return !!document.querySelector(${JSON.stringify(selector)})`)

// The window's inner size in the page's pixels.
export async function windowSize(session) {
  return js(session, 'return { width: window.innerWidth, height: window.innerHeight }')
}

// Shows the page in `language` and `theme`: saved in the settings, then the page reloads and
// applies them as it does at start.
export async function showAs(session, language, theme) {
  const saved = await h.invoke(session, 'set_config', { preference: { language, theme } })
  assert.equal(saved.ok, true, JSON.stringify(saved.value))
  await h.reloadPage(session)
  await h.switchToPage(session, '/new.html')
  await h.toolbarLabel(session)
  await h.waitFor(`the page in ${language}, ${theme}`, () =>
    js(session, `const root = document.getElementById('new-root')
      return document.documentElement.lang === arguments[0] && root.classList.contains('theme-' + arguments[1])
        && window.innerHeight <= 110`, language, theme))
}

// Boxes of the toolbar's parts and of what may cover them, in page pixels.
export function boxes(session, selectors) {
  return js(session, `return Object.fromEntries(arguments[0].map((s) => {
      const el = document.querySelector(s)
      const r = el?.getBoundingClientRect()
      return [s, r ? { top: r.top, bottom: r.bottom, left: r.left, right: r.right } : null]
    }))`, selectors)
}

// Whether the middle of `selector` takes a click (nothing lies over it).
export function clickable(session, selector) {
  return js(session, `const el = document.querySelector(arguments[0])
    if (!el) return false
    const r = el.getBoundingClientRect()
    const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)
    return !!hit && el.contains(hit)`, selector)
}

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom

// Opens the window menu from its button; checks its items in `language`, that the window grew
// to show it below the bar, and that the start/stop button stays uncovered.
export async function checkWindowMenu(session, language, shot) {
  await h.clickOn(session, '.new-icon-btn--menu')
  await h.waitFor('the window menu', () => exists(session, '.new-window-menu'))
  assert.deepEqual(await h.textsOf(session, '.new-window-menu-label'), menuTexts[language])
  // Measured once its entrance (which slides it in from above) has ended.
  await h.settled(session)
  const b = await h.waitFor('the window grown to the menu', async () => {
    const got = await boxes(session, ['.new-window-menu', '.new-topbar', '.new-primary-btn'])
    const size = await windowSize(session)
    return got['.new-window-menu'].bottom <= size.height ? got : undefined
  })
  assert.ok(b['.new-window-menu'].top >= b['.new-topbar'].bottom, 'the menu hangs below the bar')
  assert.equal(await clickable(session, '.new-primary-btn'), true)
  assert.equal(await js(session, 'return document.activeElement?.dataset.action ?? null'), 'open-settings')
  await h.screenshot(session, shot)
  await session.actions().keyDown(Key.ESCAPE).keyUp(Key.ESCAPE).perform()
  await h.waitFor('the menu closed', async () => !(await exists(session, '.new-window-menu')))
  await h.waitFor('the window back at the bar', async () => (await windowSize(session)).height <= 110)
}

// A long error toast, as the host reports a hotkey that could not be registered: it appears
// below the bar in room of its own, the bar's buttons stay uncovered and usable, and the
// window returns to the bar's height when it is gone.
export async function checkLongToast(session, shot) {
  const reason = 'the shortcut is already taken by another program on this desktop, which keeps it for itself'
  // The toast lives three seconds: the page itself looks, frame by frame, for the first one in
  // which the window has grown to the whole toast and the toast has come to rest, and keeps
  // what it saw then (the look from here can take longer than the toast on a loaded machine).
  await js(session, `window.__toastSeen = null
    const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right } }
    const clickable = (el) => {
      const r = el.getBoundingClientRect()
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)
      return !!hit && el.contains(hit)
    }
    const parts = ['.new-topbar', '.new-primary-btn', '.new-skill-button']
    const look = () => {
      const toast = document.querySelector('.new-toast-container .n-message')
      const r = toast?.getBoundingClientRect()
      if (r && r.bottom <= window.innerHeight && r.bottom - r.top > 20 && toast.getAnimations({ subtree: true }).length === 0) {
        window.__toastSeen = {
          toast: box(toast),
          parts: Object.fromEntries(parts.map((s) => [s, box(document.querySelector(s))])),
          clickable: Object.fromEntries(parts.slice(1).map((s) => [s, clickable(document.querySelector(s))])),
        }
        return
      }
      requestAnimationFrame(look)
    }
    requestAnimationFrame(look)
    window.__PAVRO__.event("hotkey-register-failed", { hotkey: "F9", reason: arguments[0] })`, reason)
  const seen = await h.waitFor('the window grown to the toast', () => js(session, 'return window.__toastSeen'))
  await h.screenshot(session, shot)
  for (const [part, box] of Object.entries(seen.parts)) {
    assert.equal(overlaps(seen.toast, box), false, `the toast covers ${part}`)
  }
  assert.deepEqual(seen.clickable, { '.new-primary-btn': true, '.new-skill-button': true })
  // The bar stays usable while the toast shows: the palette opens and closes.
  await h.clickOn(session, '.new-skill-button')
  await h.waitFor('the palette', () => exists(session, '.new-skill-popover'))
  await session.actions().keyDown(Key.ESCAPE).keyUp(Key.ESCAPE).perform()
  await h.waitFor('the palette closed', async () => !(await exists(session, '.new-skill-popover')))
  let last = null
  await h.waitFor(() => `the toast gone and the window back at the bar (last seen: ${JSON.stringify(last)})`, async () => {
    last = { toast: await exists(session, '.new-toast-container .n-message'), window: await windowSize(session) }
    return !last.toast && last.window.height <= 110
  }, 15000)
}

const active = (session) =>
  js(session, `const a = document.activeElement
    return a && a !== document.body ? (a.dataset.tab || a.dataset.action || a.className || a.tagName) : null`)
const focusInSettings = (session) =>
  js(session, 'return !!document.querySelector(".new-settings-modal")?.contains(document.activeElement)')

// Ctrl+, opens Settings with focus in it; Tab goes round inside it; the close-button card
// says where the window goes without a tray; Escape closes it and focus returns.
export async function checkSettingsFocus(session, language, shot) {
  // A control with focus, to come back to.
  await js(session, 'document.querySelector(".new-primary-btn").focus()')
  const before = await active(session)
  await session.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform()
  await h.waitFor('the settings dialog', () => exists(session, '.new-settings-modal'))
  await h.waitFor('focus in the dialog', () => focusInSettings(session))
  assert.equal(await js(session, `const d = document.querySelector('.new-settings-modal')
    return document.getElementById(d.getAttribute('aria-labelledby'))?.textContent ?? null`), language === 'zh-CN' ? '设置' : 'Settings')
  for (let i = 0; i < 14; i += 1) {
    await session.actions().keyDown(Key.TAB).keyUp(Key.TAB).perform()
    assert.equal(await focusInSettings(session), true, `focus left the dialog after ${i + 1} Tab presses`)
  }
  const desc = await h.textsOf(session, '.new-general-choice-desc')
  assert.match(desc[0], language === 'zh-CN' ? /任务栏/ : /task bar/)
  await js(session, 'document.querySelector(".new-settings-tab")?.focus()')
  await h.settled(session)
  await h.screenshot(session, shot)
  await session.actions().keyDown(Key.ESCAPE).keyUp(Key.ESCAPE).perform()
  await h.waitFor('the dialog closed', async () => !(await exists(session, '.new-settings-modal')))
  assert.equal(await active(session), before)
  await h.waitFor('the window back at the bar', async () => (await windowSize(session)).height <= 110)
}

// The record skill with one kept recording: the hint stays a sentence ("F8 to play or F9
// record"; its leading "Press" may go for room, never the "or"), and the skill button keeps
// the skill's name for assistive technology when its label folds away.
export async function checkRecordBar(session, language, shot) {
  const recording = {
    sessionId: 'one',
    runId: 1,
    status: 'completed',
    startedAt: new Date().toISOString(),
    endedAt: null,
    durationMs: 1000,
    events: [{ eventType: 'mouse.down', timeMs: 10, button: 'left', coords: { x: 10, y: 10 } }],
    eventsCount: 1,
    order: 1,
  }
  await h.reloadPage(session, `localStorage.setItem('pavro-new-skill', 'record')
    localStorage.setItem('pavro-recording-sessions', arguments[0])
    localStorage.setItem('pavro-recording-order-seq', '2')`, JSON.stringify({ one: recording }))
  await h.switchToPage(session, '/new.html')
  await h.toolbarLabel(session)
  const seen = await h.waitFor('the record bar laid out', async () => {
    await h.painted(session)
    const got = await js(session, `const bar = document.querySelector('.new-topbar')
      const shown = (s) => { const el = bar.querySelector(s); return !!el && el.getBoundingClientRect().width > 0 && getComputedStyle(el).opacity !== '0' }
      return { or: shown('.new-status-record-or'), name: bar.querySelector('.new-skill-button').getAttribute('aria-label') }`)
    return got.or ? got : undefined
  }, 8000).catch(() => null)
  await h.screenshot(session, shot)
  assert.ok(seen, 'the "or" of the hint vanished')
  assert.equal(seen.name, language === 'zh-CN' ? '录制' : 'Record')
  await h.reloadPage(session, `localStorage.setItem('pavro-new-skill', 'auto-click')
    localStorage.removeItem('pavro-recording-sessions')`)
  await h.switchToPage(session, '/new.html')
  await h.toolbarLabel(session)
}

// In each language and look at the given scale (the tag's suffix, "x1" or "x2"): the toolbar,
// the record bar, the window menu, a long toast and the settings dialog's focus, each checked
// and saved; the page is left in English and light.
export async function checkEveryLook(session, scale) {
  for (const [language, theme] of looks) {
    const tag = `${language === 'zh-CN' ? 'zh' : 'en'}-${theme}-${scale}`
    await showAs(session, language, theme)
    await h.painted(session)
    await h.screenshot(session, `desktop-toolbar-${tag}`)
    await checkRecordBar(session, language, `desktop-record-bar-${tag}`)
    await checkWindowMenu(session, language, `desktop-window-menu-${tag}`)
    await checkLongToast(session, `desktop-long-toast-${tag}`)
    await checkSettingsFocus(session, language, `desktop-settings-focus-${tag}`)
  }
  await showAs(session, 'en-US', 'light')
}
