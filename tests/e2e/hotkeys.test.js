// Re-binding the global hotkeys in the real application. A start/stop hotkey that another
// program holds (the window manager's Alt+F4), or a letter without a modifier, is refused
// with a message and the old F8 keeps working; mouse buttons are grabbed only while a binding
// or capturing needs them, and one another program holds is refused by name; a free key
// chosen in the settings' Hotkeys tab takes over from F8; keys pressed while an editor
// captures reach it through the back end instead of acting. Saves screenshots of the toolbar
// editor and the Hotkeys tab in English and Chinese, light, and of the editor in the dark
// look.
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { promisify } from 'node:util'
import { Key } from 'selenium-webdriver'
import * as h from './harness.js'

const execFileAsync = promisify(execFile)

let app

before(async () => {
  app = await h.launch()
  await h.toolbarLabel(app.session)
  // Keep every back-end event the page receives, to tell a hotkey acting from one captured.
  await app.session.executeScript(`
    const seen = (window.__e2eEvents = [])
    const deliver = window.__PAVRO__.event
    window.__PAVRO__.event = function (name, payload) {
      seen.push({ name, payload })
      return deliver.call(this, name, payload)
    }`)
  // Auto-click started by a hotkey clicks at the pointer: keep it over the empty desktop.
  await h.xdotool('mousemove', '2900', '900')
})

after(async () => {
  await app?.quit()
})

const text = (selector) => h.textOf(app.session, selector)
const exists = (selector) => app.session.executeScript(`return !!document.querySelector(${JSON.stringify(selector)})`)
const click = (selector) => h.clickOn(app.session, selector)
const events = (name) => app.session.executeScript(`return window.__e2eEvents.filter((e) => e.name === ${JSON.stringify(name)})`)
const clearEvents = () => app.session.executeScript('window.__e2eEvents.length = 0')

// A key press delivered to the page the way the browser would, without going through the X
// server (where the window manager would act on Alt+F4 itself).
const pageKey = (key, mods = {}) =>
  app.session.executeScript(
    `window.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[0], bubbles: true, cancelable: true, ...arguments[1] }))`,
    key,
    mods,
  )

async function waitText(selector, pattern, what, ms = 15000) {
  return h.waitFor(what, async () => {
    const shown = await text(selector)
    return shown && pattern.test(shown) ? shown : undefined
  }, ms)
}

async function savedHotkeys() {
  const answer = await h.invoke(app.session, 'get_config')
  assert.equal(answer.ok, true)
  return answer.value.preference.hotkeys
}

async function shot(name) {
  await h.settled(app.session)
  await h.screenshot(app.session, name)
}

async function openToolbarEditor() {
  await click('.new-status-hotkey-trigger[data-hotkey="startStop"]')
  await h.waitFor('the hotkey editor', () => exists('.new-topbar-hotkey-modal'))
}

async function startCapturing() {
  await click('.new-topbar-hotkey-preview')
  await h.waitFor('the editor to capture', () => exists('.new-topbar-hotkey-preview.is-capturing'))
}

async function closeEditor() {
  await pageKey('Escape')
  await pageKey('Escape')
  await h.waitFor('the editor to close', async () => !(await exists('.new-topbar-hotkey-modal')))
}

// Presses a key on the X server and waits for the start/stop hotkey to start and then stop
// auto-click.
async function hotkeyTogglesRun(key) {
  await h.xdotool('key', key)
  await waitText('.new-primary-btn', /^(Stop|停止)$/, `${key} to start auto-click`)
  await h.xdotool('key', key)
  await waitText('.new-primary-btn', /^(Start|开始)$/, `${key} to stop auto-click`)
}

async function pickLanguageAndTheme(language, theme) {
  await app.session.executeScript('window.__PAVRO__.event("app-menu-action", { action: "open-settings" })')
  await h.waitFor('the settings dialog', () => exists('.new-settings-modal'))
  await click(`.new-general-segment-btn[data-value="${language}"]`)
  await click(`.new-general-segment-btn[data-value="${theme}"]`)
  await h.waitFor('the chosen look', () =>
    app.session.executeScript(`return document.documentElement.lang === "${language}" && document.getElementById("new-root").classList.contains("theme-${theme}")`),
  )
}

test('keys pressed while the toolbar editor captures reach it instead of acting', async () => {
  await openToolbarEditor()
  assert.equal(await text('.new-topbar-hotkey-modal .new-modal-title'), 'Start / Stop Hotkey')
  assert.equal(await text('.new-topbar-hotkey-preview'), 'F8')
  assert.equal(await text('.new-topbar-hotkey-hint'), 'Click to change')
  await shot('hotkeys-editor-idle-en-light')

  await startCapturing()
  await clearEvents()
  // F9 is the record hotkey: with capture on it is reported to the page, and nothing records.
  // The back end captures once it holds every mouse button (it takes them after the mode is on).
  await h.waitFor('the back end to capture', async () => (await heldButtons()) === '1 2 3 8 9')
  await h.xdotool('key', 'F9')
  await h.waitFor('F9 to reach the editor through the back end', async () => (await text('.new-topbar-hotkey-preview')) === 'F9')
  assert.deepEqual((await events('hotkey-capture-input')).map((e) => e.payload.hotkey), ['F9'])
  assert.deepEqual(await events('hotkey-record-new'), [])
  assert.match(await text('.new-topbar-hotkey-hint'), /Enter to confirm · Esc to cancel/)
  await shot('hotkeys-editor-capturing-en-light')

  await closeEditor()
  // Capture mode is off again: F8 acts as the start/stop hotkey.
  await hotkeyTogglesRun('F8')
})

test('a start/stop hotkey another program holds is refused with a message and F8 keeps working', async () => {
  await openToolbarEditor()
  await startCapturing()
  await pageKey('F4', { altKey: true })
  await h.waitFor('Alt + F4 in the preview', async () => (await text('.new-topbar-hotkey-preview')) === 'Alt+F4')
  await shot('hotkeys-editor-alt-f4-en-light')
  await h.keepMessages(app.session)
  await pageKey('Enter')

  await h.messageShown(app.session, /This shortcut is already used by another app\./, 'the refusal')
  await h.painted(app.session)
  await h.screenshot(app.session, 'hotkeys-refused-en-light')
  assert.equal((await savedHotkeys()).startStop, 'F8')
  await h.waitFor('the toolbar to show F8 again', async () => (await text('.new-status-hotkey-trigger[data-hotkey="startStop"]')) === 'F8')
  // The save already said why: no second notice about the same key.
  assert.equal(await exists('.new-topbar-hotkey-warning-modal'), false)
  assert.equal(await exists('.new-topbar-hotkey-modal'), false)
  await hotkeyTogglesRun('F8')
})

test('a letter without Ctrl, Alt or Super is refused with its own message and F8 keeps working', async () => {
  await openToolbarEditor()
  await startCapturing()
  await pageKey('a')
  await h.waitFor('A in the preview', async () => (await text('.new-topbar-hotkey-preview')) === 'A')
  await h.keepMessages(app.session)
  await pageKey('Enter')
  await h.messageShown(app.session, /A key that types text needs Ctrl, Alt or Super/, 'the refusal')
  await h.painted(app.session)
  await h.screenshot(app.session, 'hotkeys-refused-letter-en-light')
  assert.equal((await savedHotkeys()).startStop, 'F8')
  await h.waitFor('the toolbar to show F8 again', async () => (await text('.new-status-hotkey-trigger[data-hotkey="startStop"]')) === 'F8')
  await h.waitFor('the editor to close', async () => !(await exists('.new-topbar-hotkey-modal')))
  await hotkeyTogglesRun('F8')
})

// Another X client, the way a game or a button-mapping tool would want the mouse buttons.
const grabber = path.join(h.build, 'tests/x11/hotkey/pavro_button_grabber')
const heldButtons = async () => (await execFileAsync(grabber, ['probe'])).stdout.trim()

function holdButton(button) {
  const child = spawn(grabber, ['hold', String(button)], { stdio: ['pipe', 'pipe', 'inherit'] })
  const answer = new Promise((resolve) => child.stdout.once('data', (d) => resolve(String(d).trim())))
  return { answer, release: () => new Promise((resolve) => { child.once('exit', resolve); child.stdin.end() }) }
}

test('mouse buttons stay free for other programs unless a binding or capturing needs them', async () => {
  assert.equal(await heldButtons(), '')
  // Capturing takes every button for its while and gives all of them back.
  assert.equal((await h.invoke(app.session, 'set_hotkey_capture_mode', { enabled: true })).ok, true)
  await h.waitFor('every button held while capturing', async () => (await heldButtons()) === '1 2 3 8 9')
  assert.equal((await h.invoke(app.session, 'set_hotkey_capture_mode', { enabled: false })).ok, true)
  await h.waitFor('every button given back', async () => (await heldButtons()) === '')

  // A button another program holds is refused by name; once that program is gone it binds.
  const other = holdButton(8)
  assert.equal(await other.answer, 'held')
  const refused = await h.invoke(app.session, 'set_config', { preference: { hotkeys: { recordNew: 'MOUSE_X1' } } })
  assert.equal(refused.ok, false)
  assert.equal(refused.value, 'failed to apply hotkeys: MOUSE_X1 (Failed to register record hotkey: the mouse button MOUSE_X1 is already taken by another program)')
  assert.equal((await savedHotkeys()).recordNew, 'F9')
  await other.release()
  const bound = await h.invoke(app.session, 'set_config', { preference: { hotkeys: { recordNew: 'MOUSE_X1' } } })
  assert.equal(bound.ok, true, JSON.stringify(bound.value))
  await h.waitFor('only the bound button held', async () => (await heldButtons()) === '8')
  const back = await h.invoke(app.session, 'set_config', { preference: { hotkeys: { recordNew: 'F9' } } })
  assert.equal(back.ok, true, JSON.stringify(back.value))
  await h.waitFor('no button held without a mouse binding', async () => (await heldButtons()) === '')
})

test('a key chosen in the Hotkeys tab takes over from F8', async () => {
  await app.session.executeScript('window.__PAVRO__.event("app-menu-action", { action: "open-settings" })')
  await h.waitFor('the settings dialog', () => exists('.new-settings-modal'))
  await click('.new-settings-tab[data-tab="hotkeys"]')
  await h.waitFor('the Hotkeys tab', () => exists('.new-hotkey-shortcut-card[data-field="startStop"]'))
  await shot('hotkeys-tab-en-light')

  await click('.new-hotkey-shortcut-card[data-field="startStop"]')
  await h.waitFor('the card to capture', () => exists('.new-hotkey-shortcut-card[data-field="startStop"].is-capturing'))
  assert.match(await text('.new-hotkey-shortcut-hint'), /Enter to confirm/)
  await shot('hotkeys-tab-capturing-en-light')
  // The browser's own key events (WebDriver), not the X server's.
  await app.session.actions().keyDown(Key.F7).keyUp(Key.F7).perform()
  await h.waitFor('F7 in the card', async () => (await text('.new-hotkey-shortcut-card[data-field="startStop"] .new-hotkey-shortcut-value')) === 'F7')
  await app.session.actions().keyDown(Key.ENTER).keyUp(Key.ENTER).perform()
  await h.waitFor('the card to finish', async () => !(await exists('.new-hotkey-shortcut-card.is-capturing')))
  assert.equal((await savedHotkeys()).startStop, 'F7')
  assert.equal(await text('.new-hotkey-shortcut-card[data-field="startStop"] .new-hotkey-shortcut-value'), 'F7')

  await click('.new-modal-close')
  await h.waitFor('the dialog to close', async () => !(await exists('.new-settings-modal')))
  await h.waitFor('the toolbar to show F7', async () => (await text('.new-status-hotkey-trigger[data-hotkey="startStop"]')) === 'F7')
  await hotkeyTogglesRun('F7')
  // F8 is free again: it no longer starts anything.
  await clearEvents()
  await h.xdotool('key', 'F8')
  await h.sleep(1000) // the look for a start that should not come
  assert.deepEqual(await events('hotkey-apply-and-toggle'), [])
  assert.equal(await text('.new-primary-btn'), 'Start')

  // Back to F8 from the toolbar editor's reset.
  await openToolbarEditor()
  await h.keepMessages(app.session)
  await click('.new-topbar-hotkey-reset')
  await h.messageShown(app.session, /Hotkey applied/, 'the reset to be applied')
  await h.waitFor('F8 saved again', async () => (await savedHotkeys()).startStop === 'F8')
  await closeEditor()
})

test('the editor and the Hotkeys tab in Chinese, light, and the editor in the dark look', async () => {
  await h.waitFor('earlier messages to go', async () => !(await exists('.n-message')))
  await pickLanguageAndTheme('zh-CN', 'light')
  await click('.new-settings-tab[data-tab="hotkeys"]')
  await h.waitFor('the Hotkeys tab', () => exists('.new-hotkey-shortcut-card[data-field="recordNew"]'))
  assert.equal(await text('.new-hotkey-shortcuts-title'), '全局快捷键')
  await shot('hotkeys-tab-zh-light')
  await click('.new-modal-close')
  await h.waitFor('the dialog to close', async () => !(await exists('.new-settings-modal')))

  await openToolbarEditor()
  await startCapturing()
  await shot('hotkeys-editor-capturing-zh-light')
  await closeEditor()

  await pickLanguageAndTheme('en-US', 'dark')
  await click('.new-modal-close')
  await h.waitFor('the dialog to close', async () => !(await exists('.new-settings-modal')))
  await openToolbarEditor()
  await startCapturing()
  await pageKey('x', { ctrlKey: true, shiftKey: true })
  await shot('hotkeys-editor-capturing-en-dark')
  await closeEditor()
  await pickLanguageAndTheme('en-US', 'light')
  await click('.new-modal-close')
})

test('a start/stop hotkey reported taken opens the warning, which marks the toolbar or leads to the editor', async () => {
  // Delivered the way the host reports a registration failure.
  const fail = () =>
    app.session.executeScript(
      'window.__PAVRO__.event("hotkey-register-failed", { hotkey: "F8", reason: "Failed to register start/stop hotkey: the shortcut is already taken by another program" })',
    )
  await fail()
  await waitText('.new-topbar-hotkey-warning-title', /^F8 is currently unavailable$/, 'the warning')
  await shot('hotkeys-warning-en-light')
  await click('.new-topbar-hotkey-warning-secondary')
  await h.waitFor('the toolbar mark', () => exists('.new-topbar-shell.has-hotkey-warning'))
  assert.equal(await exists('.new-topbar-hotkey-warning-modal'), false)

  await fail()
  await h.waitFor('the warning again', () => exists('.new-topbar-hotkey-warning-modal'))
  await click('.new-topbar-hotkey-warning-primary')
  await h.waitFor('the editor', () => exists('.new-topbar-hotkey-modal[data-field="startStop"]'))
  assert.equal(await exists('.new-topbar-hotkey-warning-modal'), false)
  await closeEditor()
})

test('the first start from the toolbar with F8 shows the Fn hint once', async () => {
  await click('.new-primary-btn')
  await waitText('.new-primary-btn', /^Stop$/, 'the run to start')
  await waitText('.new-topbar-fn-hint-modal .new-topbar-hotkey-warning-title', /^If pressing F8 doesn't stop, try Fn \+ F8$/, 'the Fn hint')
  await shot('hotkeys-fn-hint-en-light')
  await click('.new-primary-btn')
  await waitText('.new-primary-btn', /^Start$/, 'the run to stop')
  await h.waitFor('the hint to close by itself', async () => !(await exists('.new-topbar-fn-hint-modal')), 10000)
  await click('.new-primary-btn')
  await waitText('.new-primary-btn', /^Stop$/, 'the second run to start')
  // The hint would open as the run shows (the same change of state draws both).
  await h.painted(app.session)
  assert.equal(await exists('.new-topbar-fn-hint-modal'), false)
  await click('.new-primary-btn')
  await waitText('.new-primary-btn', /^Start$/, 'the second run to stop')
})
