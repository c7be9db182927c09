// What a Linux user reaches without a menu bar, in the real application: the tray menu's
// Settings… and Feedback… items open the settings dialog and the feedback form (the tray menu
// is published on a private session bus and clicked over D-Bus, as a panel's tray would);
// the settings dialog is shown whole in the window it grows; and the pages, in a build without
// a changelog origin, may fetch from no host but their own.
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'
import * as h from './harness.js'

let bus
let dir
let app
let session
let tray

before(async () => {
  dir = mkdtempSync(path.join(os.tmpdir(), 'pavro-e2e-reach-'))
  bus = await h.startBus(dir)
  app = await h.launch({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } })
  session = app.session
  await h.toolbarLabel(session)
  tray = await h.waitFor('the tray menu on the bus', () => h.trayMenuOwner(bus.address), 20000, 250)
  // The events that reach the page, by name.
  await session.executeScript(`
    window.__seen = []
    const deliver = window.__PAVRO__.event
    window.__PAVRO__.event = (name, payload) => {
      window.__seen.push({ name, payload })
      return deliver(name, payload)
    }`)
})

after(async () => {
  await app?.quit()
  bus?.stop()
  rmSync(dir, { recursive: true, force: true })
})

const exists = (selector) => session.executeScript(`return !!document.querySelector(${JSON.stringify(selector)})`)
const click = (selector) => h.clickOn(session, selector)

// The open dialog against the window: whether all of it is inside, and whether anything
// inside it is cut off.
const dialogFit = () =>
  session.executeScript(`
    const d = document.querySelector('.new-settings-modal')
    const body = d.querySelector('.new-modal-body')
    const box = d.getBoundingClientRect()
    return { inside: box.bottom <= innerHeight + 0.5, whole: body.scrollHeight <= body.clientHeight + 1,
             bottom: Math.round(box.bottom), window: innerHeight, body: [body.scrollHeight, body.clientHeight] }`)

async function settingsShown(tag) {
  await h.waitFor('the settings dialog', () => exists('.new-settings-modal'))
  const fit = await h.waitFor('the window grown to the whole dialog', async () => {
    const got = await dialogFit()
    return got.inside && got.whole ? got : undefined
  }, 10000).catch(async () => dialogFit())
  await h.settled(session)
  await h.screenshot(session, `reach-settings-general-${tag}`)
  assert.ok(fit.inside && fit.whole, `the dialog is cut off: ${JSON.stringify(fit)}`)
  // Still whole once the window has settled.
  const settled = await dialogFit()
  assert.ok(settled.inside && settled.whole, `the dialog is cut off: ${JSON.stringify(settled)}`)
}

test('the tray menu carries the main window, Settings… and Feedback… above Quit', () => {
  const labels = [...tray.layout.matchAll(/'label': <'([^']*)'>/g)].map((m) => m[1])
  for (const label of ['Settings…', 'Feedback…', 'Quit Pavro Auto Clicker']) {
    assert.ok(labels.includes(label), `no ${label} in ${labels.join(', ')}`)
  }
})

test('Settings… in the tray opens the whole settings dialog, in English and in Chinese', async () => {
  await h.clickTrayItem(bus.address, tray, 'Settings…')
  await settingsShown('en-light')
  const seen = await session.executeScript('return window.__seen.filter((e) => e.name === "app-menu-action")')
  assert.deepEqual(seen.map((e) => e.payload), [{ action: 'open-settings' }])

  await click('.new-general-segment-btn[data-value="zh-CN"]')
  await h.waitFor('the Chinese dialog', async () =>
    (await session.executeScript('return document.querySelector(".new-modal-title")?.textContent.trim()')) === '设置')
  await click('.new-general-segment-btn[data-value="dark"]')
  await h.waitFor('the dark look', () => session.executeScript('return document.getElementById("new-root").classList.contains("theme-dark")'))
  await settingsShown('zh-dark')
  await click('.new-general-segment-btn[data-value="light"]')
  await settingsShown('zh-light')
  await click('.new-general-segment-btn[data-value="en-US"]')
  await h.waitFor('English again', async () =>
    (await session.executeScript('return document.querySelector(".new-modal-title")?.textContent.trim()')) === 'Settings')
  await click('.new-modal-close')
  await h.waitFor('the dialog to close', async () => !(await exists('.new-settings-modal')))
})

test('Feedback… in the tray asks the page for the feedback form', async () => {
  // The menu was rebuilt in the languages chosen meanwhile: read it again.
  tray = await h.trayMenuOwner(bus.address)
  await h.clickTrayItem(bus.address, tray, 'Feedback…')
  await h.waitFor('open-feedback on the page', () =>
    session.executeScript('return window.__seen.some((e) => e.name === "app-menu-action" && e.payload.action === "open-feedback")'))
})

test('the pages may fetch from no other host (this build has no changelog origin)', async () => {
  const policy = await session.executeAsyncScript(`
    const done = arguments[0]
    fetch('/new.html').then((r) => done(r.headers.get('content-security-policy')), (e) => done('failed: ' + e))`)
  const connect = policy.split(';').map((d) => d.trim()).find((d) => d.startsWith('connect-src'))
  assert.equal(connect, "connect-src 'self'")
  // Another host is refused before any request leaves the page.
  const refused = await session.executeAsyncScript(`
    const done = arguments[0]
    const seen = []
    const reported = new Promise((resolve) => document.addEventListener('securitypolicyviolation', (e) => {
      seen.push(e.violatedDirective + ' ' + e.blockedURI)
      resolve()
    }))
    fetch('https://elsewhere.pavro.invalid/releases/changelog').then(() => done(['fetched', seen]), () => reported.then(() => done(['refused', seen])))`)
  assert.deepEqual(refused, ['refused', ['connect-src https://elsewhere.pavro.invalid/releases/changelog']])
})
