// Capturing a find target the way a user does, in the real application at GDK_SCALE=2: the
// find-click skill chosen in the palette, its Select button, a drag on the capture overlay.
// The page submits the physical screen rectangle, the template file holds exactly that part of
// the screen, and the toolbar shows the new target with its preview.
import assert from 'node:assert/strict'
import { readdirSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import * as h from './harness.js'
import { readPng } from './png.js'

const scale = 2
let app
let session
let target

before(async () => {
  // Bottom right, clear of the toolbar in the middle of the screen.
  target = await h.startTarget('E2E Capture Target', '400x300+1400+700')
  app = await h.launch({ env: { GDK_SCALE: String(scale) } })
  session = app.session
  await h.toolbarLabel(session)
})

after(async () => {
  await app?.quit()
  target?.stop()
})

const text = (selector) => h.textOf(session, selector)
const click = (selector) => h.clickOn(session, selector)

// Records the events that reach the current page, with their payloads, in window.__events.
async function recordEvents() {
  await session.executeScript(`
    window.__events = []
    const deliver = window.__PAVRO__.event
    window.__PAVRO__.event = (name, payload) => {
      window.__events.push({ name, payload })
      return deliver(name, payload)
    }`)
}
const events = (name) => session.executeScript('return window.__events.filter((e) => e.name === arguments[0]).map((e) => e.payload)', name)


test('a target dragged on the capture overlay is saved as the physical region and shown in the toolbar', async () => {
  // The target window's content, in physical screen pixels; its magenta block is in the middle.
  const win = await h.geometry((await h.visibleWindows('E2E Capture Target'))[0])
  // Even, so that the page (half as many pixels each way) can point at it exactly.
  const even = (v) => 2 * Math.round(v / 2)
  const centre = [even(win.x + win.width / 2), even(win.y + win.height / 2)]
  // A region of 120 x 80 around the block (40 x 40): the block fills the middle third across.
  const want = { x: centre[0] - 60, y: centre[1] - 40, w: 120, h: 80 }

  await recordEvents()
  // The main window's inner height, sampled from the palette's opening until the capture
  // overlay shows its snapshot.
  await session.executeScript(`
    window.__heights = []
    window.__sampling = true
    const ask = () => window.webkit.messageHandlers.pavro.postMessage(JSON.stringify({ cmd: 'plugin:window|inner_size', args: {} }))
    ;(async () => {
      while (window.__sampling) {
        const text = await ask().catch(() => '0null')
        if (text[0] === '1') window.__heights.push(JSON.parse(text.slice(1)).height)
        await new Promise((r) => setTimeout(r, 5)) // the sampling period
      }
    })()`)
  await click('.new-skill-button')
  await h.waitFor('the palette', () => session.executeScript('return !!document.querySelector(".new-skill-item[data-skill=\\"find-click\\"]")'))
  await click('.new-skill-item[data-skill="find-click"]')
  await h.waitFor('the Select button', async () => (await text('.new-primary-btn')) === 'Select')
  // Pressed at once, while the palette that chose the skill is still closing: the snapshot
  // must still show the window at the toolbar's height, never taller.
  await click('.new-primary-btn')

  await h.switchToPage(session, '/index.html')
  const page = await h.waitFor('the capture surface with its snapshot', () =>
    session.executeScript(
      `const s = document.querySelector('.fx-capture-overlay')
       return s && s.style.backgroundImage ? { ratio: devicePixelRatio, size: [innerWidth, innerHeight] } : null`,
    ),
  )
  // Over both monitors of the screen.
  assert.deepEqual(page, { ratio: scale, size: [3840 / scale, 1080 / scale] })
  // The window never grew past the palette to the fallback height of a window with nothing to
  // measure, and was back at the toolbar's height when the overlay took its snapshot.
  await h.switchToPage(session, '/new.html')
  const heights = await session.executeScript('window.__sampling = false; return window.__heights')
  assert.ok(heights.length > 0)
  assert.ok(Math.max(...heights) < 640 * scale, `the window grew to ${Math.max(...heights) / scale} px`)
  assert.equal((await h.invoke(session, 'plugin:window|inner_size')).value.height, 106 * scale)
  await h.switchToPage(session, '/index.html')
  // Dragged from the bottom right to the top left, in physical pixels as X sees them.
  const [x0, y0, x1, y1] = [want.x + want.w, want.y + want.h, want.x, want.y]
  await h.xdotool('mousemove', String(x0), String(y0), 'mousedown', '1')
  try {
    await h.xdotool('mousemove', String((x0 + x1) / 2), String((y0 + y1) / 2))
    await h.xdotool('mousemove', String(x1), String(y1))
    await h.waitFor('the size label in page pixels', async () =>
      (await session.executeScript(`return document.querySelector('.fx-capture-size')?.textContent.trim()`)) ===
        `${want.w / scale} x ${want.h / scale}`,
    )
    await h.painted(session)
    await h.screenshot(session, 'capture-drag-scale2-en')
  } finally {
    await h.xdotool('mouseup', '1')
  }

  // The page submitted the physical rectangle with its snapshot, and the main page saved it
  // as the target.
  await h.switchToPage(session, '/new.html')
  const [submitted] = await h.waitFor('fx-capture-rect on the main page', async () => {
    const list = await events('fx-capture-rect')
    return list.length ? list : undefined
  })
  const { imageRef, ...rect } = submitted
  assert.deepEqual(rect, want)
  assert.match(imageRef, /\.png$/)
  const ref = await h.waitFor('the saved target', async () => {
    const answer = await h.invoke(session, 'get_config')
    return answer.value?.behavior?.modeState?.dynamicTrack?.activeTemplateRef ?? undefined
  }, 30000)
  assert.match(ref, /^templates\/.+\.png$/)
  const file = path.join(process.env.XDG_DATA_HOME, 'pavro', ref)

  // The template is that region of the screen: its size, and the magenta block in its middle
  // third with the window's quadrant colours left and right of it.
  const png = readPng(file)
  assert.deepEqual([png.width, png.height], [want.w, want.h])
  assert.deepEqual(png.at(60, 40), [255, 0, 255])
  assert.notDeepEqual(png.at(5, 5), [255, 0, 255])
  assert.notDeepEqual(png.at(114, 74), [255, 0, 255])

  // Saved as the find target: the settings name it, with the rectangle and the window under
  // its centre.
  const config = (await h.invoke(session, 'get_config')).value
  assert.equal(config.behavior.modeState.dynamicTrack.activeTemplateRef, ref)
  const set = config.behavior.templateSets.find((s) => s.id === 'default')
  assert.deepEqual(set.variants[0].targetSpec.captureRect, want)
  assert.equal(set.windowTarget?.title, 'E2E Capture Target')

  // The toolbar shows it: the thumbnail loads, the primary button can start, and the preview
  // shows the template at its own size.
  await h.waitFor('the Start button', async () => (await text('.new-primary-btn')) === 'Start')
  const thumb = await h.waitFor('the thumbnail', () =>
    session.executeScript(`const img = document.querySelector('.new-target-thumb'); return img?.complete && img.naturalWidth ? img.naturalWidth : 0`),
  )
  assert.equal(thumb, want.w)
  await h.settled(session)
  await h.screenshot(session, 'capture-toolbar-target-scale2-en')
  await click('.new-target-tag')
  const preview = await h.waitFor('the preview', () =>
    session.executeScript(
      `const img = document.querySelector('.new-target-preview img'); return img?.complete && img.naturalWidth ? [img.naturalWidth, img.naturalHeight] : null`,
    ),
  )
  assert.deepEqual(preview, [want.w, want.h])
  await h.waitFor('the window to grow for the preview', async () => (await h.invoke(session, 'plugin:window|inner_size')).value.height > 106 * scale, 5000)
  await h.settled(session)
  await h.screenshot(session, 'capture-toolbar-preview-scale2-en')
})

test('a region of one plain colour is refused with its own message and nothing is kept', async () => {
  // No find target: the primary button selects one again.
  const cleared = await h.invoke(session, 'set_config', {
    behavior: { templateSets: [{ id: 'default', variants: [] }], modeState: { dynamicTrack: { templateSetId: 'default' } } },
  })
  assert.equal(cleared.ok, true, JSON.stringify(cleared.value))
  await h.reloadPage(session, `localStorage.setItem('pavro-new-skill', 'find-click')`)
  await h.toolbarLabel(session)
  await h.waitFor('the Select button', async () => (await text('.new-primary-btn')) === 'Select')
  const templates = path.join(process.env.XDG_DATA_HOME, 'pavro', 'templates')
  const before = readdirSync(templates).sort()
  const activeRef = async () => (await h.invoke(session, 'get_config')).value.behavior.modeState?.dynamicTrack?.activeTemplateRef ?? null
  const refBefore = await activeRef()

  await click('.new-primary-btn')
  await h.switchToPage(session, '/index.html')
  await h.waitFor('the capture surface with its snapshot', () =>
    session.executeScript(`const s = document.querySelector('.fx-capture-overlay'); return !!(s && s.style.backgroundImage)`),
  )
  // Inside the target window's plain red quadrant (physical pixels, as X sees them).
  const win = await h.geometry((await h.visibleWindows('E2E Capture Target'))[0])
  const [x0, y0, x1, y1] = [win.x + 30, win.y + 30, win.x + 130, win.y + 100]
  await h.xdotool('mousemove', String(x0), String(y0), 'mousedown', '1')
  try {
    await h.xdotool('mousemove', String((x0 + x1) / 2), String((y0 + y1) / 2))
    await h.xdotool('mousemove', String(x1), String(y1))
    await h.waitFor('the size label', async () =>
      (await session.executeScript(`return document.querySelector('.fx-capture-size')?.textContent.trim()`)) === `${50} x ${35}`,
    )
  } finally {
    await h.xdotool('mouseup', '1')
  }

  await h.switchToPage(session, '/new.html')
  const shown = await h.waitFor(
    'the no-detail message',
    async () => (await session.executeScript('return [...document.querySelectorAll(".n-message")].map((m) => m.textContent.trim()).join(" | ")')) || undefined,
    30000,
  )
  assert.match(shown, /This region has no detail to find/)
  await h.settled(session)
  await h.screenshot(session, 'capture-no-detail-scale2-en')
  // Nothing was kept: no template file, no target, and the toolbar still selects one.
  assert.deepEqual(readdirSync(templates).sort(), before)
  assert.equal(await activeRef(), refBefore)
  assert.equal(await text('.new-primary-btn'), 'Select')
})
