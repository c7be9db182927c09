// The application at GDK_SCALE=2 on a 1080-pixel monitor (540 of the page's pixels): the
// settings dialog, which needs more than the screen's height, is held to the screen with
// its bottom in view and its body scrolling; the window menu, a long toast and dialog focus
// as at scale 1. Screenshots in English and Chinese, light and dark.
import assert from 'node:assert/strict'
import { Key } from 'selenium-webdriver'
import { after, before, test } from 'node:test'
import * as h from './harness.js'
import * as d from './desktop.js'

let app
const js = (script, ...args) => app.session.executeScript(script, ...args)

before(async () => {
  app = await h.launch({ env: { GDK_SCALE: '2' } })
  await h.toolbarLabel(app.session)
})

after(async () => {
  await app?.quit()
})

// The toolbar window's X geometry, in screen pixels.
async function toolbarGeometry() {
  const [id] = await h.visibleWindows('Pavro New')
  return h.geometry(id)
}

async function checkSettingsOnScreen(tag) {
  await app.session.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform()
  await h.waitFor('the settings dialog', () => js('return !!document.querySelector(".new-settings-modal")'))
  // The window grows to the screen's height and no further, moved up as far as needed.
  const g = await h.waitFor('the window held to the screen', async () => {
    const got = await toolbarGeometry()
    return got.height >= 900 ? got : undefined
  })
  assert.ok(g.y >= 0 && g.y + g.height <= 1080, `window at y ${g.y}, ${g.height} high`)
  assert.equal(await js('return window.devicePixelRatio'), 2)
  const fits = () =>
    js(`const d = document.querySelector('.new-settings-modal').getBoundingClientRect()
      return d.bottom <= window.innerHeight && d.top >= 0`)
  await h.waitFor('the whole dialog in the window', fits)
  await h.settled(app.session)
  await h.screenshot(app.session, `desktop-settings-${tag}`)

  // The content scrolls to its last card, which then shows inside the dialog.
  const scrolls = await js(`const c = document.querySelector('.new-settings-content')
    const scrolling = c.scrollHeight > c.clientHeight
    c.scrollTop = c.scrollHeight
    return scrolling`)
  assert.equal(scrolls, true, 'the content is taller than the room and scrolls')
  await h.waitFor('the last card in view', () =>
    js(`const c = document.querySelector('.new-settings-content').getBoundingClientRect()
      const cards = document.querySelectorAll('.new-general-card')
      const last = cards[cards.length - 1].getBoundingClientRect()
      return last.bottom <= c.bottom + 1 && last.top >= c.top - 1`))
  await h.painted(app.session)
  await h.screenshot(app.session, `desktop-settings-bottom-${tag}`)
  await app.session.actions().keyDown(Key.ESCAPE).keyUp(Key.ESCAPE).perform()
  await h.waitFor('the dialog closed', async () => !(await js('return !!document.querySelector(".new-settings-modal")')))
  await h.waitFor('the window back at the bar', async () => (await d.windowSize(app.session)).height <= 110)
}

test('the settings dialog stays on a 1080-pixel screen at scale 2, its bottom in reach', async () => {
  for (const [language, theme] of d.looks) {
    const tag = `${language === 'zh-CN' ? 'zh' : 'en'}-${theme}-x2`
    await d.showAs(app.session, language, theme)
    await checkSettingsOnScreen(tag)
  }
})

test('the window menu, a long toast and dialog focus at scale 2', async () => {
  await d.checkEveryLook(app.session, 'x2')
})
