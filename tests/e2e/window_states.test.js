// The main window as users start it (no WebDriver), on a desktop of its own: Xvfb and openbox
// without a compositing manager, as on a plain openbox or i3 session.
// - Without a compositor the X server shows a transparent window's clear pixels as black: the
//   toolbar's margins, and the window grown around the skill palette, must show no black,
//   neither while a compositing manager that started meanwhile runs nor after it has gone.
// - The show/hide hotkey (F2, pressed by XTest) shows a minimised window at the first press,
//   and a window hidden and shown again comes back where the user had moved it.
// Pixels are read from the X server (pavro-tool's read_screen), input goes in by XTest.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { fileURLToPath } from 'node:url'
import * as h from './harness.js'
import { readPng } from './png.js'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const title = 'Pavro New'
// The page's window colour in the light look where the screen is not composited.
const windowColour = [0xf5, 0xfb, 0xf6]

let session
let sleeper = 0
let scratch
let app
let target
let shot = 0

// A private X session without a compositing manager: scripts/xvfb-session with
// PAVRO_XVFB_COMPOSITOR=0, kept open by a sleep that the test ends at the close.
async function startDesktop() {
  scratch = mkdtempSync(path.join(os.tmpdir(), 'pavro-e2e-window-states-'))
  const info = path.join(scratch, 'session')
  session = spawn(path.join(root, 'scripts/xvfb-session'), ['bash', '-c', `echo "$DISPLAY $$" >${info}; exec sleep 600`], {
    env: { ...process.env, PAVRO_XVFB_COMPOSITOR: '0' },
    stdio: 'ignore',
  })
  const [display, pid] = await h.waitFor('the private X session', () => {
    const words = existsSync(info) ? readFileSync(info, 'utf8').trim().split(' ') : []
    return words.length === 2 ? words : null
  })
  process.env.DISPLAY = display
  return Number(pid)
}


// The primary monitor as the X server shows it, kept as a screenshot named `name`.
async function grab(name) {
  const file = `window-states-${String(++shot).padStart(2, '0')}-${name}`
  await h.screenGrab(file)
  return readPng(path.join(h.shots, `${file}.png`))
}

const near = (pixel, want, tolerance = 12) => pixel.every((v, i) => Math.abs(v - want[i]) <= tolerance)
const black = (pixel) => pixel.every((v) => v < 40)

async function mainWindow() {
  const [id] = await h.waitFor('the main window shown', async () => {
    const ids = await h.visibleWindows(title)
    return ids.length === 1 ? ids : null
  })
  return id
}

// Points of the window that the toolbar leaves clear: the window-button row left of its
// buttons (well away from the bar's shadow), the corners and the side margins.
function marginPoints(g) {
  return {
    row: [
      [g.x + 40, g.y + 8],
      [g.x + Math.round(g.width / 3), g.y + 10],
    ],
    edges: [
      [g.x + 2, g.y + 2],
      [g.x + 3, g.y + 60],
      [g.x + g.width - 3, g.y + 60],
      [g.x + 2, g.y + g.height - 2],
      [g.x + Math.round(g.width / 2), g.y + g.height - 2],
    ],
  }
}

function describe(picture, points) {
  return points.map(([x, y]) => `${x},${y}=${picture.at(x, y).join('/')}`).join(' ')
}

// Polls the screen until every point of `points` passes `check`; answers the last picture.
async function screenUntil(what, points, check, name, ms = 15000) {
  let last
  await h.waitFor(
    () => `${what} (${last ? describe(last, points) : 'no picture'}${app.child.exitCode !== null || app.child.signalCode ? '; the application ended' : ''})`,
    async () => {
      last = await grab(name)
      return points.every(([x, y]) => check(last.at(x, y), x, y))
    },
    ms,
    300,
  )
  return last
}

before(async () => {
  sleeper = await startDesktop()
  // A picture behind the toolbar: its top-left quarter (red) lies under the left half of the
  // window-button row.
  target = await h.startTarget('Window States Backdrop', '1900x1000+0+0')
  await h.pointerAt(960, 540)
  const dir = path.join(scratch, 'app')
  mkdirSync(path.join(dir, 'runtime'), { recursive: true, mode: 0o700 })
  app = h.spawnApp(dir, { XDG_RUNTIME_DIR: path.join(dir, 'runtime') })
})

after(async () => {
  app?.child.kill()
  if (app) {
    await app.exited
    // What the application printed, for a run looked into by hand.
    if (process.env.PAVRO_E2E_VERBOSE) process.stderr.write(`${app.stderr()}\nexit: ${JSON.stringify(await app.exited)}\n`)
  }
  target?.stop()
  if (sleeper) process.kill(sleeper)
  if (session) await new Promise((resolve) => (session.exitCode !== null ? resolve() : session.once('exit', resolve)))
  if (scratch) rmSync(scratch, { recursive: true, force: true })
})

// The main window once its toolbar has painted (a point inside the bar, beside the skill
// button, is light): the page has loaded and the application has set itself up.
async function readyWindow() {
  const id = await mainWindow()
  const g = await h.geometry(id)
  await screenUntil('the toolbar painted', [[g.x + 14, g.y + 30 + 33]], (p) => p.every((v) => v > 200), 'painted', 30000)
  return id
}

test('without a compositing manager the toolbar, the window grown around the palette and the switch to and from one show no black', async () => {
  const id = await readyWindow()
  const g = await h.geometry(id)
  const { row, edges } = marginPoints(g)
  await screenUntil('margins in the window colour, not black', [...row, ...edges], (p, x, y) =>
    row.some(([rx, ry]) => rx === x && ry === y) ? near(p, windowColour) : !black(p), 'no-compositor')

  // The skill palette grows the window downwards; what it leaves clear is not black either.
  await h.xdotool('mousemove', String(g.x + 10 + 60), String(g.y + 30 + 33), 'click', '1')
  const grown = await h.waitFor('the window grown for the palette', async () => {
    const now = await h.geometry(id)
    return now.height > g.height + 100 ? now : null
  })
  const clear = [
    [grown.x + grown.width - 20, grown.y + grown.height - 20],
    [grown.x + grown.width - 20, grown.y + g.height + 40],
    [grown.x + 3, grown.y + grown.height - 3],
  ]
  await screenUntil('the grown window not black', clear, (p) => !black(p), 'palette')
  await h.xdotool('key', 'Escape')
  await h.waitFor('the window back to the toolbar', async () => (await h.geometry(id)).height === g.height)

  // A compositing manager starts, then stops again: nothing turns black on the way, and once
  // it has gone the margins are painted in the window colour again.
  const compositor = spawn('xcompmgr', [], { stdio: 'ignore' })
  try {
    // The compositor has taken the screen once it paints the root (grey) below the picture.
    await screenUntil('the compositor drawing the screen', [[5, 1075]], (p) => !black(p), 'compositor')
    await h.sleep(1500)
    await screenUntil('margins not black under the compositor', [...row, ...edges], (p) => !black(p), 'compositor')
  } finally {
    compositor.kill()
    await new Promise((resolve) => (compositor.exitCode !== null ? resolve() : compositor.once('exit', resolve)))
  }
  await screenUntil('margins painted again once the compositor stopped', [...row, ...edges], (p, x, y) =>
    row.some(([rx, ry]) => rx === x && ry === y) ? near(p, windowColour) : !black(p), 'compositor-gone')
})

test('F2 shows a minimised window at the first press, and a hidden window comes back where it was moved', async () => {
  const id = await readyWindow()
  await h.xdotool('windowminimize', id)
  await h.waitFor('the window minimised', async () => (await h.visibleWindows(title)).length === 0)
  await h.xdotool('key', 'F2')
  await h.waitFor('the window shown by the first press', async () => (await h.visibleWindows(title)).length === 1, 10000)
  await h.sleep(800)
  assert.equal((await h.visibleWindows(title)).length, 1, 'the window stays shown')

  // Moved by the user (here through the window manager), hidden and shown again.
  const before = await h.geometry(id)
  await h.xdotool('windowmove', id, '250', '600')
  const moved = await h.waitFor('the window moved', async () => {
    const now = await h.geometry(id)
    return now.x !== before.x || now.y !== before.y ? now : null
  })
  await h.sleep(300)
  await h.xdotool('key', 'F2')
  await h.waitFor('the window hidden', async () => (await h.visibleWindows(title)).length === 0, 10000)
  await h.xdotool('key', 'F2')
  await h.waitFor('the window shown again', async () => (await h.visibleWindows(title)).length === 1, 10000)
  let back
  try {
    await h.waitFor('the window back at its place', async () => {
      back = await h.geometry(id)
      return back.x === moved.x && back.y === moved.y
    }, 3000)
  } catch {
    assert.deepEqual({ x: back.x, y: back.y }, { x: moved.x, y: moved.y }, 'shown again where it was')
  }
})
