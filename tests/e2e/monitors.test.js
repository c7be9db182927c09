// Two monitors side by side (the session's 3840 x 1080 screen split into two 1920 x 1080
// monitors, the left one primary): the main window is centred on the monitor that holds the
// pointer, never across the seam, and the capture overlay covers both monitors at their
// places, so a region on the right monitor can be picked, its snapshot holding both.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { after, before, test } from 'node:test'
import * as h from './harness.js'

const right = { x: 1920, y: 0, width: 1920, height: 1080 }
const declared = { width: 680, height: 106 }

let app
let target

before(async () => {
  target = await h.startTarget('E2E Right Monitor', '400x300+2500+300')
  // The pointer on the right monitor when the application starts.
  app = await h.launch({ pointer: [2900, 800] })
})

after(async () => {
  await app?.quit()
  target?.stop()
})

test('new is centred on the monitor that holds the pointer', async () => {
  const id = await h.waitFor('new on screen', async () => (await h.visibleWindows('Pavro New'))[0])
  const want = {
    x: right.x + (right.width - declared.width) / 2,
    y: right.y + Math.trunc(((right.height - declared.height) * 3) / 10),
  }
  let g
  await h
    .waitFor('new at its place', async () => {
      g = await h.geometry(id)
      return g.x === want.x && g.y === want.y
    }, 10000)
    .catch(() => {})
  assert.deepEqual({ x: g.x, y: g.y }, want, `new at ${JSON.stringify(g)}`)
  assert.ok(g.x >= right.x && g.x + g.width <= right.x + right.width, 'new lies across the seam')
})

test('the capture overlay covers both monitors and a region on the right one is picked', async () => {
  await h.switchToPage(app.session, '/new.html')
  await app.session.executeScript(
    `window.__rects = []
     const deliver = window.__PAVRO__.event
     window.__PAVRO__.event = (name, payload) => {
       if (name === 'fx-capture-rect') window.__rects.push(payload)
       return deliver(name, payload)
     }`,
  )
  assert.deepEqual(await h.invoke(app.session, 'show_fx_capture_overlay'), { ok: true, value: null })
  await h.switchToPage(app.session, '/index.html')
  const page = await h.waitFor('the capture surface with its snapshot', () =>
    app.session.executeScript(
      `const s = document.querySelector('.fx-capture-overlay')
       return s && s.style.backgroundImage ? [innerWidth * devicePixelRatio, innerHeight * devicePixelRatio] : null`,
    ),
  )
  assert.deepEqual(page, [3840, 1080])

  await h.xdotool('mousemove', '2450', '250', 'mousedown', '1')
  try {
    await h.xdotool('mousemove', '2650', '400')
    await h.xdotool('mousemove', '2850', '550')
    await h.waitFor('the size label', async () =>
      (await app.session.executeScript(`return document.querySelector('.fx-capture-size')?.textContent.trim()`)) === '400 x 300',
    )
    await h.screenshot(app.session, 'monitors-capture-right')
  } finally {
    await h.xdotool('mouseup', '1')
  }
  await h.switchToPage(app.session, '/new.html')
  const [rect] = await h.waitFor('fx-capture-rect', async () => {
    const list = await app.session.executeScript('return window.__rects')
    return list.length ? list : undefined
  })
  const { imageRef, ...box } = rect
  assert.deepEqual(box, { x: 2450, y: 250, w: 400, h: 300 })
  // The snapshot behind the selection holds both monitors at their places (PNG header size).
  const png = readFileSync(imageRef)
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [3840, 1080])
  // The overlay is hidden again once the capture is over.
  await h.waitFor('the overlay hidden', async () => {
    const ids = (await h.xdotool('search', '--onlyvisible', '--classname', '^pavro$').catch(() => '')).split('\n')
    for (const id of ids.filter(Boolean)) {
      const g = await h.geometry(id)
      if (g.width === 3840) return false
    }
    return true
  })
})
