// The permission prompts in the real application. On X11 the display server decides what
// Pavro may do (Accessibility is the XTEST extension, without which the application does not
// start at all), and the test display has it, so the page is told the grant is missing by
// answering its check in the page itself; everything else is the application's own. The
// prompt explains what the display lacks and offers no settings page (this system has none);
// a grant that appears while it is open is seen when the window regains focus. Saves
// screenshots in English and Chinese (light) and one in the dark look.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import * as h from './harness.js'

let app
let session

before(async () => {
  app = await h.launch()
  session = app.session
  await h.toolbarLabel(session)
  // Answers the named checks in the page; every other command reaches the application. The
  // host's handler objects share one prototype, where the answer is put in front.
  await session.executeScript(`
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.pavro)
    const post = proto.postMessage
    window.__missingGrants = new Set()
    window.__grantChecks = 0
    proto.postMessage = function (message) {
      const { cmd } = JSON.parse(message)
      if (cmd === 'check_accessibility_permission') window.__grantChecks += 1
      if (window.__missingGrants.has(cmd)) return Promise.resolve('1false')
      return post.call(this, message)
    }`)
})

after(async () => {
  await app?.quit()
})

const text = (selector) => h.textOf(session, selector)
const has = (selector) => session.executeScript(`return !!document.querySelector(${JSON.stringify(selector)})`)
const click = (selector) => h.clickOn(session, selector)
const prompt = () => has('.new-mac-permission-modal')
const missing = (cmd, gone) => session.executeScript(`window.__missingGrants.${gone ? 'add' : 'delete'}(arguments[0])`, cmd)
const focusWindow = () => session.executeScript('window.dispatchEvent(new Event("focus"))')

async function shot(name) {
  await h.settled(session)
  await h.screenshot(session, name)
}

// Language and theme are changed where the user changes them: the settings dialog.
async function pick(value) {
  await session.executeScript('window.__PAVRO__.event("app-menu-action", { action: "open-settings" })')
  await h.waitFor('the settings dialog', () => has('.new-settings-modal'))
  await click(`.new-general-segment-btn[data-value="${value}"]`)
  await click('.new-settings-modal .new-modal-close')
  await h.waitFor('the settings dialog to close', async () => !(await has('.new-settings-modal')))
}

test('a start without Accessibility shows its prompt, which closes once the grant is seen', async () => {
  assert.equal((await h.invoke(session, 'check_accessibility_permission')).value, true, 'the display has XTEST')
  await missing('check_accessibility_permission', true)
  await click('.new-primary-btn')
  await h.waitFor('the Accessibility prompt', prompt)
  assert.equal(await text('.new-mac-permission-title'), 'Clicks and Keys Unavailable')
  assert.match(await text('.new-mac-permission-summary'), /XTEST extension/)
  assert.equal(await text('.new-mac-permission-status'), 'Disabled')
  assert.equal(await has('.new-mac-permission-btn--primary'), false, 'no settings page to open')
  assert.equal(await text('.new-mac-permission-btn--secondary'), 'Close')
  assert.notEqual((await h.invoke(session, 'get_status')).value.status, 'Running', 'nothing started')
  await shot('permission-accessibility-en-light')

  // Still missing on focus: the prompt stays. Present on focus: "Enabled", then it closes.
  const checks = () => session.executeScript('return window.__grantChecks')
  const asked = await checks()
  await focusWindow()
  await h.waitFor('the grant checked again', async () => (await checks()) > asked)
  await h.painted(session)
  assert.equal(await text('.new-mac-permission-status'), 'Disabled')
  await missing('check_accessibility_permission', false)
  await focusWindow()
  await h.waitFor('the grant to show', async () => (await text('.new-mac-permission-status')) === 'Enabled')
  await h.waitFor('the prompt to close', async () => !(await prompt()))
})

test('the prompt in Chinese, light and dark', async () => {
  await pick('zh-CN')
  await missing('check_accessibility_permission', true)
  await click('.new-primary-btn')
  await h.waitFor('the prompt in Chinese', async () => (await text('.new-mac-permission-title')) === '无法执行点击和按键')
  assert.equal(await text('.new-mac-permission-btn--secondary'), '关闭')
  assert.equal(await text('.new-mac-permission-status'), '未启用')
  await shot('permission-accessibility-zh-light')
  // Escape closes it as the button would.
  await session.executeScript('window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))')
  await h.waitFor('the prompt to close', async () => !(await prompt()))

  await pick('dark')
  await h.waitFor('the dark look', () => session.executeScript('return document.getElementById("new-root")?.classList.contains("theme-dark")'))
  await click('.new-primary-btn')
  await h.waitFor('the prompt in the dark look', prompt)
  await shot('permission-accessibility-zh-dark')
  await click('.new-mac-permission-close')
  await h.waitFor('the prompt to close', async () => !(await prompt()))
  await missing('check_accessibility_permission', false)
  await pick('light')
  await pick('en-US')
})
