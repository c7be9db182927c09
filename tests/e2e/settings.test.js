// The settings dialog in the real application: it opens from the application menu's event,
// shows General, Hotkeys and About on this platform (no Permissions tab), and a language or
// theme picked there is saved and followed by the toolbar at once. Saves a screenshot of
// every tab in English (light) and Chinese (dark).
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import * as h from './harness.js'

let app

before(async () => {
  app = await h.launch()
  await h.toolbarLabel(app.session)
})

after(async () => {
  await app?.quit()
})

const text = (selector) => h.textOf(app.session, selector)
const texts = (selector) => h.textsOf(app.session, selector)
const click = (selector) => h.clickOn(app.session, selector)

async function waitText(selector, pattern, what) {
  return h.waitFor(what, async () => {
    const shown = await text(selector)
    return shown && pattern.test(shown) ? shown : undefined
  }, 10000)
}

// The application menu's Settings item reaches the page as this event; X11 desktops show no
// application menu, so the test delivers the event the way the host does.
async function openSettings() {
  await app.session.executeScript('window.__PAVRO__.event("app-menu-action", { action: "open-settings" })')
  await h.waitFor('the settings dialog', () => app.session.executeScript('return !!document.querySelector(".new-settings-modal")'))
}

async function shotTabs(tag) {
  for (const tab of ['general', 'hotkeys', 'about']) {
    await click(`.new-settings-tab[data-tab="${tab}"]`)
    await h.waitFor(`the ${tab} tab`, () => app.session.executeScript(`return document.querySelector(".new-settings-tab.active")?.dataset.tab === "${tab}"`))
    if (tab === 'about') await waitText('.new-about-subtitle', /^v\d/, 'the version')
    await h.settled(app.session)
    await h.screenshot(app.session, `settings-${tab}-${tag}`)
  }
  await click('.new-settings-tab[data-tab="general"]')
}

async function savedPreference() {
  const answer = await h.invoke(app.session, 'get_config')
  assert.equal(answer.ok, true)
  return answer.value.preference
}

test('the dialog shows General, Hotkeys and About, with the settings hotkeys and the version', async () => {
  await openSettings()
  assert.deepEqual(await texts('.new-settings-tab'), ['General', 'Hotkeys', 'About'])
  assert.equal((await texts('.new-general-card')).length, 3, 'language, theme and close button')
  await click('.new-settings-tab[data-tab="hotkeys"]')
  const keys = await texts('.new-hotkey-shortcut-value')
  const pref = await savedPreference()
  assert.deepEqual(keys, [pref.hotkeys.startStop, 'Esc', pref.hotkeys.recordNew, pref.hotkeys.toggleWindow].map((k) => k.replace(/\+/g, ' + ').replace('CTRL', 'Ctrl')))
  await click('.new-settings-tab[data-tab="about"]')
  const version = await waitText('.new-about-subtitle', /^v\d/, 'the version')
  assert.equal(await text('.new-about-title'), 'Pavro')
  assert.match(version, /^v\d+\.\d+\.\d+/)
  // This build has no release endpoint: once the automatic check would have run (5 s after
  // the page started), the card is still the calm one, with nothing to press and no error.
  await h.waitFor('the automatic check time to pass', () => app.session.executeScript('return performance.now() > 6500'), 15000)
  assert.equal(await text('.new-about-status-title'), 'Updates are not checked')
  assert.equal(await text('.new-about-status-subtitle'), 'This build has no update server. New versions come from where you installed Pavro.')
  for (const gone of ['[data-action="check"]', '.new-about-error', '.new-about-switch'])
    assert.equal(await text(gone), null, gone)
  await shotTabs('en-light')
})

test('language and theme picked in the dialog are saved and the toolbar follows', async () => {
  await openSettings()
  await click('.new-general-segment-btn[data-value="zh-CN"]')
  await waitText('.new-primary-btn', /^开始$/, 'the Chinese toolbar')
  assert.equal(await text('.new-modal-title'), '设置')
  await click('.new-general-segment-btn[data-value="dark"]')
  await h.waitFor('the dark look', () => app.session.executeScript('return document.getElementById("new-root").classList.contains("theme-dark")'))
  await h.waitFor('the saved choice', async () => {
    const pref = await savedPreference()
    return pref.language === 'zh-CN' && pref.theme === 'dark'
  })
  assert.equal(await app.session.executeScript('return document.documentElement.lang'), 'zh-CN')
  assert.deepEqual(await texts('.new-settings-tab'), ['通用', '快捷键', '关于'])
  await shotTabs('zh-dark')

  // Closing keeps the choice; the toolbar stays Chinese and dark.
  await click('.new-modal-close')
  await h.waitFor('the dialog to close', async () => !(await app.session.executeScript('return !!document.querySelector(".new-settings-modal")')))
  assert.equal(await text('.new-primary-btn'), '开始')
  await h.waitFor('the window back at the toolbar', () => app.session.executeScript('return window.innerHeight <= 110'))
  await h.settled(app.session)
  await h.screenshot(app.session, 'settings-closed-toolbar-zh-dark')

  await openSettings()
  await click('.new-general-segment-btn[data-value="en-US"]')
  await click('.new-general-segment-btn[data-value="light"]')
  await waitText('.new-primary-btn', /^Start$/, 'the English toolbar')
  await h.waitFor('the light look', () => app.session.executeScript('return document.getElementById("new-root").classList.contains("theme-light")'))
  await h.waitFor('English saved', async () => (await savedPreference()).language === 'en-US')
})
