// The feedback form in the real application, posting to a loopback HTTPS service that stands
// in for the vendor's (a test build lets PAVRO_FEEDBACK_URL and PAVRO_FEEDBACK_CA_FILE point
// it there). Checks the document the service receives (the fields, the installation facts,
// never an IP address), that a failed send keeps the text, and saves screenshots of the form
// in English (light), Chinese (light) and English (dark). Started without a service, the
// form says that sending is not available and sends nothing, and the About tab of this build
// (which has no web site) links to none.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import * as h from './harness.js'
import { startHttpsServer } from './https_server.js'

let app
let session
let server
let answerStatus = 204

before(async () => {
  server = await startHttpsServer((req, res) => {
    res.writeHead(answerStatus, { 'Content-Type': 'application/json' })
    res.end()
  })
  app = await h.launch({ env: { PAVRO_FEEDBACK_URL: `${server.url}/feedback`, PAVRO_FEEDBACK_CA_FILE: server.caFile } })
  session = app.session
  await h.toolbarLabel(session)
})

after(async () => {
  await app?.quit()
  await server?.close()
})

const text = (selector) => h.textOf(session, selector)
const value = (selector) => session.executeScript(`return document.querySelector(${JSON.stringify(selector)})?.value ?? null`)
const formOpen = () => session.executeScript('return !!document.querySelector(".new-feedback-modal")')

// X11 desktops show no application menu: the test delivers the menu's event as the host does.
async function openFeedback() {
  await session.executeScript('window.__PAVRO__.event("app-menu-action", { action: "open-feedback" })')
  await h.waitFor('the feedback form', formOpen)
}

// Fills a field as typing would: the value, then the input event the form listens to.
async function type(id, textToType) {
  await session.executeScript(
    `const field = document.querySelector('#new-feedback-' + arguments[0])
     field.focus()
     field.value = arguments[1]
     field.dispatchEvent(new Event('input', { bubbles: true }))`,
    id,
    textToType,
  )
}

// A toast matching `pattern` shown since keepMessages.
const toast = (pattern) => h.messageShown(session, pattern, `a message matching ${pattern}`, 20000)

async function shot(name) {
  await h.waitFor('earlier messages to go', async () => !(await session.executeScript('return !!document.querySelector(".n-message")')), 20000)
  await h.settled(session)
  await h.screenshot(session, name)
}

test('a message reaches the feedback service with its fields and no IP address', async () => {
  await openFeedback()
  assert.equal(await text('.new-modal-title'), 'Send Feedback')
  assert.equal(await session.executeScript('return document.querySelector(".new-feedback-modal button[type=submit]").disabled'), true)
  await type('name', '  Ann  ')
  await type('email', 'ann@example.org')
  await type('message', 'The ripple shows late.\nSecond line.')
  await shot('feedback-form-en-light')

  await h.keepMessages(session)
  await session.executeScript('document.querySelector(".new-feedback-modal button[type=submit]").click()')
  const request = await server.waitForRequest((r) => r.path === '/feedback', 20000)
  await toast(/Thanks! Feedback sent\./)
  assert.equal(request.method, 'POST')
  assert.match(request.headers['content-type'], /^application\/json/)
  const body = JSON.parse(request.body.toString('utf8'))
  assert.deepEqual(Object.keys(body).sort(), ['email', 'message', 'name', 'properties'])
  assert.equal(body.name, 'Ann')
  assert.equal(body.email, 'ann@example.org')
  assert.equal(body.message, 'The ripple shows late.\nSecond line.')
  assert.deepEqual(Object.keys(body.properties).sort(), ['anonymous_id', 'app_version', 'distinct_id', 'ip', 'os', 'os_version'])
  assert.equal(body.properties.ip, null)
  assert.doesNotMatch(request.body.toString('utf8'), /\b\d{1,3}(\.\d{1,3}){3}\b/, 'no address in the document')
  await h.waitFor('the form to close', async () => !(await formOpen()))

  // Sent: the form opens empty again.
  await openFeedback()
  assert.equal(await value('#new-feedback-message'), '')
  await session.executeScript('document.querySelector(".new-feedback-modal .new-modal-close").click()')
  await h.waitFor('the form to close', async () => !(await formOpen()))
})

test('a refused send keeps the text and says so; without a name none is sent', async () => {
  answerStatus = 503
  const before = server.requests.length
  await openFeedback()
  await type('name', '')
  await type('email', 'bob@example.org')
  await type('message', 'Keep this text')
  await h.keepMessages(session)
  await session.executeScript(
    'window.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true }))',
  )
  await toast(/Failed to send\. Please try again\./)
  assert.equal(server.requests.length, before + 1)
  const body = JSON.parse(server.requests.at(-1).body.toString('utf8'))
  assert.equal(body.name ?? null, null)
  assert.equal(await formOpen(), true)
  assert.equal(await value('#new-feedback-message'), 'Keep this text')
  answerStatus = 204
})

// Language and theme are changed where the user changes them: the settings dialog.
async function pick(value) {
  await session.executeScript('window.__PAVRO__.event("app-menu-action", { action: "open-settings" })')
  await h.waitFor('the settings dialog', () => session.executeScript('return !!document.querySelector(".new-settings-modal")'))
  await session.executeScript(`document.querySelector('.new-general-segment-btn[data-value="${value}"]').click()`)
  await session.executeScript('document.querySelector(".new-settings-modal .new-modal-close").click()')
  await h.waitFor('the settings dialog to close', async () => !(await session.executeScript('return !!document.querySelector(".new-settings-modal")')))
}

test('the form in Chinese and in the dark look', async () => {
  await session.executeScript('document.querySelector(".new-feedback-modal .new-modal-close")?.click()')
  await h.waitFor('the form to close', async () => !(await formOpen()))
  await pick('zh-CN')
  await h.waitFor('the Chinese toolbar', async () => (await text('.new-primary-btn')) === '开始')
  await openFeedback()
  assert.equal(await text('.new-modal-title'), '发送反馈')
  assert.equal(await value('#new-feedback-message'), 'Keep this text', 'unsent text survives')
  await type('email', 'ann@example.org')
  await type('message', '识别框出现得有点晚。')
  await shot('feedback-form-zh-light')

  await pick('en-US')
  await pick('dark')
  await h.waitFor('the dark look', () => session.executeScript('return document.getElementById("new-root")?.classList.contains("theme-dark")'))
  await openFeedback()
  await type('email', 'ann@example')
  await type('message', 'Dark look')
  await shot('feedback-form-en-dark')
  await pick('light')
})

test('without a feedback service the form says so and sends nothing; About shows no site links', async () => {
  await app.quit()
  const sent = server.requests.length
  app = await h.launch() // the build's own service: none
  session = app.session
  await h.toolbarLabel(session)
  await openFeedback()
  await h.waitFor('the notice', async () => (await text('.new-feedback-unavailable')) === 'Sending feedback is not available in this build.')
  assert.equal(await session.executeScript('return !!document.querySelector(".new-feedback-modal form")'), false)
  await h.keepMessages(session)
  await session.executeScript(
    'window.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true }))',
  )
  await toast(/Sending feedback is not available in this build\./)
  assert.equal(server.requests.length, sent)
  await shot('feedback-unavailable-en-light')
  await session.executeScript('document.querySelector(".new-feedback-modal .new-modal-close").click()')
  await h.waitFor('the form to close', async () => !(await formOpen()))

  await session.executeScript('window.__PAVRO__.event("app-menu-action", { action: "open-settings" })')
  await h.waitFor('the settings dialog', () => session.executeScript('return !!document.querySelector(".new-settings-modal")'))
  await session.executeScript('document.querySelector(\'.new-settings-tab[data-tab="about"]\').click()')
  await h.waitFor('the About tab', () => session.executeScript('return !!document.querySelector(".new-about-panel")'))
  const links = await session.executeScript('return [...document.querySelectorAll(".new-about-text-link")].map((b) => b.textContent.trim())')
  assert.deepEqual(links, [])
})
