// The application as users start it, driven as users drive it: no WebDriver, no automation
// flag, the environment of scripts/run apart from private per-user folders. Input is XTest
// (xdotool), what is checked is what the X server shows (pavro_x11_shot) and what a program of
// the tests' own receives (pavro_x11_target, which shows a picture and logs its input).
//
// Where a look is checked, the reference is the same state of the same page drawn for
// WebDriver (a session of its own before the user's run, in the same X session): it says where
// the toolbar's parts are and how they must look, and the picture on the screen must match it
// apart from anti-aliasing.
//
// runUserMode(variant) runs the whole scenario; the test files call it on a desktop with a
// compositing manager and on one without.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'
import * as h from './harness.js'
import { decodePng } from './png.js'

const run = promisify(execFile)
const started = Date.now()
// Says where the scenario is, with the seconds since it began: a run that fails or hangs
// shows how far it came.
export const step = (text) => console.log(`user mode +${((Date.now() - started) / 1000).toFixed(1)} s: ${text}`)
export const shotBinary = path.join(h.build, 'tests/x11/target/pavro_x11_shot')

// Any line of this kind in what the application printed fails the run (see crashLines).
export const crashPattern = /web process .*crashed|the web process of window .* (crashed|went over)/

// ---- pictures ---------------------------------------------------------------------------

// The screen (or the rectangle {x, y, width, height} of it) as the X server shows it, saved as
// `name` among the screenshots when a name is given.
export async function xshot(name = null, rect = null) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'pavro-xshot-'))
  const file = path.join(dir, 'shot.png')
  try {
    const args = [file]
    if (rect) args.push(`${rect.width}x${rect.height}+${rect.x}+${rect.y}`)
    await run(shotBinary, args)
    const data = readFileSync(file)
    if (name) {
      mkdirSync(h.shots, { recursive: true })
      writeFileSync(path.join(h.shots, `${name}.png`), data)
    }
    return { ...decodePng(data), x: rect?.x ?? 0, y: rect?.y ?? 0 }
  } finally {
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 })
  }
}

// How much of `box` (page pixels, {left, top, right, bottom}) differs between the screen
// picture `shot` (taken with the page's origin at `origin` on the screen) and the page's
// reference picture `ref`: the share of pixels whose colour is off by more than `tolerance`
// in some channel, at the best of the horizontal shifts up to `shift` pixels (the window may
// be a little wider or narrower than the reference's, which moves the parts of the bar).
// Anti-aliased edges and sub-pixel text differ a little; a remnant of another state, a
// missing part or a block of the wrong colour differ a lot.
export function differingShare(shot, origin, ref, box, { tolerance = 48, shift = 48, slice = 64 } = {}) {
  const share = (b, dx, step) => {
    let off = 0
    let all = 0
    for (let y = Math.ceil(b.top); y < Math.floor(b.bottom); y += step) {
      for (let x = Math.ceil(b.left); x < Math.floor(b.right); x += step) {
        all++
        const sx = origin.x + x + dx - shot.x
        const sy = origin.y + y - shot.y
        if (sx < 0 || sy < 0 || sx >= shot.width || sy >= shot.height || x >= ref.width || y >= ref.height) {
          off++
          continue
        }
        const a = sy * shot.stride + sx * shot.channels
        const r = y * ref.stride + x * ref.channels
        const d = Math.max(
          Math.abs(shot.pixels[a] - ref.pixels[r]),
          Math.abs(shot.pixels[a + 1] - ref.pixels[r + 1]),
          Math.abs(shot.pixels[a + 2] - ref.pixels[r + 2]),
        )
        if (d > tolerance) off++
      }
    }
    return all ? off / all : 1
  }
  const bestShift = (b, from, to) => {
    let bestDx = from
    let best = Infinity
    for (let dx = from; dx <= to; dx++) {
      const s = share(b, dx, 2)
      if (s < best) [best, bestDx] = [s, dx]
    }
    return bestDx
  }
  // The whole box's shift, then each slice of it within a few pixels of that: a bar laid out a
  // little wider also spaces its parts a little differently, but never by a whole word.
  const whole = bestShift(box, -shift, shift)
  let weighted = 0
  for (let left = box.left; left < box.right; left += slice) {
    const part = { ...box, left, right: Math.min(box.right, left + slice) }
    const dx = bestShift(part, whole - 6, whole + 6)
    weighted += Math.min(...[dx - 1, dx, dx + 1].map((d) => share(part, d, 1))) * (part.right - part.left)
  }
  return weighted / (box.right - box.left)
}

export const inset = (box, by) => ({ left: box.left + by, top: box.top + by, right: box.right - by, bottom: box.bottom - by })
export const centre = (box, origin) => [Math.round(origin.x + (box.left + box.right) / 2), Math.round(origin.y + (box.top + box.bottom) / 2)]

// ---- the X session ------------------------------------------------------------------------

// Top-level windows of the application mapped now: [{id, x, y, width, height}].
export async function appWindows() {
  let ids = []
  try {
    ids = (await h.xdotool('search', '--onlyvisible', '--classname', '^pavro$')).split('\n').filter(Boolean)
  } catch {
    ids = []
  }
  const out = []
  for (const id of ids) {
    try {
      out.push({ id, ...(await h.geometry(id)) })
    } catch {
      // gone meanwhile
    }
  }
  return out
}

// The capture overlay shown: a window of the application as large as the whole screen.
export async function overlayShown() {
  const { stdout } = await run('xdpyinfo')
  const [w, h2] = stdout.match(/dimensions:\s+(\d+)x(\d+)/).slice(1).map(Number)
  return (await appWindows()).some((win) => win.width >= w && win.height >= h2)
}

// Web processes started by `pid`.
export const webProcesses = (pid) => h.descendantsWhere(pid, (name) => name.startsWith('WebKitWebProces'))

// ---- the reference: the same states drawn for WebDriver ------------------------------------

// Starts the application through WebDriver with the pointer at `pointer`, brings its page into
// each state the user's run checks and answers, for each, the page's screenshot (decoded) and
// the boxes of its parts in page pixels. Screenshots are saved as `${prefix}-webdriver-*`.
export async function referenceLooks(prefix, { pointer, clickAt }) {
  step('WebDriver: starting the application')
  const app = await h.launch({ pointer })
  const session = app.session
  const js = (script, ...args) => session.executeScript(script, ...args)
  const boxes = (selectors) =>
    js(`return Object.fromEntries(arguments[0].map((s) => {
      const r = document.querySelector(s)?.getBoundingClientRect()
      return [s, r ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom } : null]
    }))`, selectors)
  const looks = {}
  const take = async (state, selectors) => {
    step(`WebDriver: ${state}`)
    await h.settled(session)
    const data = Buffer.from(await session.takeScreenshot(), 'base64')
    mkdirSync(h.shots, { recursive: true })
    writeFileSync(path.join(h.shots, `${prefix}-webdriver-${state}.png`), data)
    looks[state] = { picture: decodePng(data), boxes: await boxes(selectors) }
  }
  const bar = ['.new-topbar', '.new-skill-button', '.new-status-content', '.new-primary-btn']
  try {
    step('WebDriver: started')
    await h.toolbarLabel(session)
    await take('auto-idle', [...bar, '.new-status-action'])
    await h.clickOn(session, '.new-skill-button')
    await h.waitFor('the palette', () => js('return !!document.querySelector(".new-skill-popover")'))
    await take('palette', [...bar, '.new-skill-popover', '.new-skill-item[data-skill="find-click"]', '.new-skill-item[data-skill="auto-click"]'])
    await h.clickOn(session, '.new-skill-item[data-skill="find-click"]')
    await h.waitFor('the Select button', async () => (await h.textOf(session, '.new-primary-btn')) === 'Select')
    await take('find-idle', bar)
    await h.clickOn(session, '.new-skill-button')
    await h.waitFor('the palette', () => js('return !!document.querySelector(".new-skill-popover")'))
    await h.clickOn(session, '.new-skill-item[data-skill="auto-click"]')
    await h.waitFor('the Start button', async () => (await h.textOf(session, '.new-primary-btn')) === 'Start')
    await h.clickOn(session, '.new-status-action')
    await h.waitFor('the dialog', () => js('return !!document.querySelector(".new-modal")'))
    await take('dialog', [...bar, '.new-modal'])
    await h.clickOn(session, '.new-modal-close')
    await h.waitFor('the dialog closed', async () => !(await js('return !!document.querySelector(".new-modal")')))
    await h.waitFor('the toolbar alone', async () => (await js('return innerHeight')) <= 110)
    // The run clicks where the pointer is: on the test window, never on the toolbar.
    await h.xdotool('mousemove', String(clickAt[0]), String(clickAt[1]))
    await h.clickOn(session, '.new-primary-btn')
    await h.waitFor('the Stop button', async () => (await h.textOf(session, '.new-primary-btn')) === 'Stop')
    await take('auto-running', bar)
    await h.clickOn(session, '.new-primary-btn')
    await h.waitFor('the Start button', async () => (await h.textOf(session, '.new-primary-btn')) === 'Start')
  } finally {
    await app.quit()
  }
  return looks
}

// Lines of `text` that tell of a web process that ended.
export const crashLines = (text) => text.split('\n').filter((line) => crashPattern.test(line))

// ---- the scenario ---------------------------------------------------------------------------

// The test window, bottom right on the primary monitor (clear of the toolbar in its middle),
// and the region of it the user captures: 120 x 80 around its middle, where its four coloured
// quadrants meet its magenta block.
const targetGeometry = { x: 1400, y: 700, width: 400, height: 300 }
const region = { x: 1540, y: 810, w: 120, h: 80 }
// Where auto-click clicks: on the test window, in its red quadrant.
const clickAt = [1460, 760]
// Somewhere the pointer rests between steps: on no window of the application or of the test.
const restAt = [60, 1060]
// How much of a part of the toolbar may differ from its reference: anti-aliasing, and the
// spacing of a bar laid out a few pixels wider than the reference (after a run or a dialog).
const lookTolerance = 0.08

const sleep = h.sleep

// The capture overlay's hint ("Drag to select target | Esc to cancel"): a dark blue pill with
// white text at the top of the screen's middle. Answers whether the screen shows it.
async function hintShown() {
  const { stdout } = await run('xdpyinfo')
  const width = Number(stdout.match(/dimensions:\s+(\d+)x/)[1])
  const shot = await xshot(null, { x: width / 2 - 140, y: 8, width: 280, height: 48 })
  let pill = 0
  let white = 0
  for (let y = 0; y < shot.height; y++) {
    for (let x = 0; x < shot.width; x++) {
      const [r, g, b] = shot.rgb(x, y)
      if (r < 90 && b > r + 12 && b > g + 6) pill++
      if (r > 225 && g > 225 && b > 225) white++
    }
  }
  return pill > 1500 && white > 40
}

// Whether the region of the screen where the test window is shows its picture: its quadrant
// colours at their places (a black or white full-screen window over it would not).
async function targetPictureShown() {
  const shot = await xshot(null, { x: targetGeometry.x, y: targetGeometry.y, width: targetGeometry.width, height: targetGeometry.height })
  const near = (p, q) => p.every((v, i) => Math.abs(v - q[i]) < 40)
  return near(shot.rgb(60, 60), [255, 0, 0]) && near(shot.rgb(340, 60), [0, 255, 0]) &&
    near(shot.rgb(60, 240), [0, 0, 255]) && near(shot.rgb(340, 240), [255, 255, 0])
}

// Runs the user's scenario on the current X session; `variant` names its screenshots. On a
// failure the screen is saved and what the application printed is shown.
export async function runUserMode(t, variant) {
  const seen = { stderr: () => '' }
  try {
    await scenario(t, variant, seen)
  } catch (error) {
    await xshot(`user-${variant}-failure`).catch(() => {})
    console.log(`what the application printed:\n${seen.stderr().split('\n').slice(-80).join('\n')}`)
    throw error
  }
}

async function scenario(t, variant, seen) {
  const shotName = (state) => `user-${variant}-${state}`
  const target = await h.startTarget('E2E User Target', `${targetGeometry.width}x${targetGeometry.height}+${targetGeometry.x}+${targetGeometry.y}`)
  t.after(() => target.stop())
  const looks = await referenceLooks(`user-${variant}`, { pointer: [960, 540], clickAt })

  // Started as users start it, with the pointer where WebDriver's run had it, so the window
  // is centred at the same place.
  await h.pointerAt(960, 540)
  const home = mkdtempSync(path.join(os.tmpdir(), 'pavro-e2e-user-'))
  const app = h.spawnApp(home)
  seen.stderr = app.stderr
  let ended = null
  app.exited.then((how) => (ended = how))
  t.after(async () => {
    if (ended === null) {
      app.child.kill('SIGTERM')
      await Promise.race([app.exited, sleep(5000)])
      if (ended === null) app.child.kill('SIGKILL')
    }
    await h.removeFolder(home)
  })
  // What the application printed, with the deliberate ends of its web process left out.
  const expectedEnds = []
  const unexpectedCrashes = () => {
    let text = app.stderr()
    for (const [from, to] of expectedEnds) text = text.slice(0, from) + text.slice(to ?? text.length)
    return crashLines(text)
  }
  const alive = () => {
    assert.equal(ended, null, `the application ended: ${JSON.stringify(ended)}`)
    assert.deepEqual(unexpectedCrashes(), [], 'a web process of the application ended')
  }
  // Waits for `probe` as h.waitFor does, but stops at once when the application or one of
  // its web processes has ended.
  const waitAlive = async (what, probe, ms, every) => {
    let fatal = null
    await h.waitFor(what, async () => {
      try {
        alive()
      } catch (error) {
        fatal = error
        return true
      }
      return probe()
    }, ms, every)
    if (fatal) throw fatal
  }

  const [toolbar] = await h.waitFor('the toolbar window', () => h.visibleWindows('Pavro New').then((w) => (w.length ? w : undefined)), 30000)
  const origin = async () => {
    const g = await h.geometry(toolbar)
    return { x: g.x, y: g.y }
  }

  // Waits until the parts `selectors` of the toolbar look as in the reference `state`; saves
  // the screen's picture of the window's area as `name`.
  const looksLike = async (state, selectors, name, tolerance = lookTolerance) => {
    step(`${name}: like "${state}"`)
    const look = looks[state]
    let last = ''
    let shot
    try {
      await waitAlive(() => `the toolbar to look as in its WebDriver picture "${state}" (${last})`, async () => {
        const at = await origin()
        shot = await xshot(null, { x: Math.max(0, at.x - 64), y: at.y, width: look.picture.width + 128, height: look.picture.height })
        const shares = selectors.map((s) => [s, differingShare(shot, at, look.picture, inset(look.boxes[s], 3))])
        last = shares.map(([s, share]) => `${s} ${(share * 100).toFixed(1)}% off`).join(', ')
        return shares.every(([, share]) => share <= tolerance)
      }, 20000, 250)
    } finally {
      const at = await origin().catch(() => null)
      if (at) await xshot(shotName(name), { x: at.x, y: at.y, width: look.picture.width, height: look.picture.height }).catch(() => {})
    }
  }
  const clickBox = async (state, selector) => {
    const [x, y] = centre(looks[state].boxes[selector], await origin())
    await h.pointerAt(x, y)
    await h.xdotool('click', '1')
    await h.pointerAt(...restAt)
  }
  const bar = ['.new-skill-button', '.new-status-content', '.new-primary-btn']

  // 1. The toolbar as it starts: the auto-click skill, idle.
  await h.pointerAt(...restAt)
  await looksLike('auto-idle', bar, 'toolbar-idle')

  // 2. The skill palette, then the find-and-click skill chosen from it.
  await clickBox('auto-idle', '.new-skill-button')
  await looksLike('palette', ['.new-skill-popover'], 'skill-menu')
  await clickBox('palette', '.new-skill-item[data-skill="find-click"]')
  await looksLike('find-idle', bar, 'toolbar-find')

  // 3. F8 with no target yet opens the capture overlay over the whole screen: its hint shows,
  // and the screen behind it still shows the test window (its snapshot), never a black or
  // blank window.
  const openCapture = async (what) => {
    step(`F8 to open the capture (${what})`)
    await h.xdotool('key', 'F8')
    await waitAlive(`the capture overlay to show its hint (${what})`, async () => {
      return (await overlayShown()) && (await hintShown())
    }, 20000, 200)
    await waitAlive('the screen under the capture overlay to show the test window (its snapshot)', targetPictureShown, 10000, 200)
  }
  const overlayGone = (what) => h.waitFor(`the capture overlay to go (${what})`, async () => !(await overlayShown()), 10000, 100)
  await openCapture('first')
  await xshot(shotName('capture-open'))

  // 4. Escape and the panic hotkey close it even when its page cannot answer: the web process
  // is stopped meanwhile.
  for (const [keys, what] of [[['Escape'], 'Escape'], [['ctrl+F8'], 'Ctrl+F8']]) {
    if (what !== 'Escape') await openCapture(what)
    const stopped = webProcesses(app.child.pid)
    for (const pid of stopped) process.kill(pid, 'SIGSTOP')
    try {
      if (what === 'Escape') {
        // The key goes to the window with the keyboard focus: the overlay, once it has it.
        const overlay = (await appWindows()).find((w) => w.width >= 3840)
        await h.waitFor('the overlay to have the focus', async () => (await h.xdotool('getwindowfocus')) === overlay?.id, 3000).catch(() => {})
      }
      await h.xdotool('key', ...keys)
      await overlayGone(`${what} with the page stopped`)
    } finally {
      for (const pid of stopped) process.kill(pid, 'SIGCONT')
    }
  }
  await looksLike('find-idle', bar, 'toolbar-find-after-cancel')

  // 5. The overlay's web process dies while the capture is open: the overlay goes, a click
  // reaches the window under it again, the toolbar comes back and says what happened.
  await openCapture('before its page dies')
  const from = app.stderr().length
  expectedEnds.push([from, null])
  for (const pid of webProcesses(app.child.pid)) process.kill(pid, 'SIGKILL')
  await overlayGone('after its page died')
  const before = target.presses().length
  await h.pointerAt(...clickAt)
  await h.xdotool('click', '1')
  await h.waitFor('the click to reach the test window', () => target.presses().length > before, 5000)
  await h.pointerAt(...restAt)
  await h.waitFor('the back end to say why the capture closed', () => /capture overlay closed: overlay_page_ended/.test(app.stderr()), 5000)
  await looksLike('find-idle', ['.new-skill-button', '.new-primary-btn'], 'toolbar-after-page-died')
  await sleep(300)
  await xshot(shotName('toast-after-page-died'), { x: 0, y: 0, width: 1920, height: 1080 })
  expectedEnds[0][1] = app.stderr().length

  // 6. The capture, by F8 and a drag over the test window's picture: the template is saved
  // and the overlay goes.
  await openCapture('to capture')
  await h.pointerAt(region.x + region.w, region.y + region.h)
  await h.xdotool('mousedown', '1')
  try {
    await h.pointerAt(region.x + region.w / 2, region.y + region.h / 2)
    await h.pointerAt(region.x, region.y)
    await sleep(300)
    await xshot(shotName('capture-drag'))
  } finally {
    await h.xdotool('mouseup', '1')
  }
  const configFile = path.join(home, 'config', 'pavro', 'config.json')
  const saved = await h.waitFor('the captured target in the settings', () => {
    try {
      const config = JSON.parse(readFileSync(configFile, 'utf8'))
      return config.behavior?.modeState?.dynamicTrack?.activeTemplateRef ?? undefined
    } catch {
      return undefined
    }
  }, 20000)
  assert.match(saved, /^templates\/.+\.png$/)
  const set = JSON.parse(readFileSync(configFile, 'utf8')).behavior.templateSets.find((s) => s.id === 'default')
  assert.deepEqual(set.variants[0].targetSpec.captureRect, region)
  await overlayGone('after the capture')
  await sleep(500)
  await xshot(shotName('toolbar-target'), { x: 0, y: 0, width: 1920, height: 1080 })

  // 7. Find-and-click of the capture: F8 starts it, its clicks land inside the region.
  const pressesBefore = target.presses().length
  await h.xdotool('key', 'F8')
  await h.waitFor('find-and-click to click the test window', () => target.presses().length > pressesBefore, 20000)
  await h.xdotool('key', 'F8')
  await h.steady('the find-and-click clicks to end', () => target.presses().length, 1500, 20000)
  const found = target.presses().slice(pressesBefore).map((line) => line.match(/root_x=(-?\d+) root_y=(-?\d+)/).slice(1).map(Number))
  assert.ok(found.length > 0)
  for (const [x, y] of found) {
    assert.ok(x >= region.x && x < region.x + region.w && y >= region.y && y < region.y + region.h, `a press at ${x},${y} lies outside the captured region`)
  }
  alive()

  // 8. A dialog: back to auto-click from the palette, its Params dialog opened and closed.
  await clickBox('find-idle', '.new-skill-button')
  // The palette now marks find-and-click as the chosen skill, where the reference marks
  // auto-click: only its showing is waited for.
  await looksLike('palette', ['.new-skill-popover'], 'skill-menu-again', 0.15)
  await clickBox('palette', '.new-skill-item[data-skill="auto-click"]')
  await looksLike('auto-idle', bar, 'toolbar-auto-again')
  await clickBox('auto-idle', '.new-status-action')
  await looksLike('dialog', ['.new-modal'], 'dialog')
  await h.xdotool('key', 'Escape')
  await looksLike('auto-idle', bar, 'toolbar-after-dialog')

  // 9. Auto-click by F8 with the pointer on the test window: clicks land, ripples show, and the
  // toolbar shows the running state alone, with nothing left of the idle one.
  await h.pointerAt(...clickAt)
  const autoBefore = target.presses().length
  await h.xdotool('key', 'F8')
  await h.waitFor('auto-click to click the test window', () => target.presses().length >= autoBefore + 3, 20000)
  await sleep(2000)
  let ripple = false
  for (let i = 0; i < 20 && !ripple; i++) {
    const shot = await xshot(null, { x: clickAt[0] - 40, y: clickAt[1] - 40, width: 80, height: 80 })
    for (let y = 0; y < shot.height && !ripple; y++) {
      for (let x = 0; x < shot.width && !ripple; x++) {
        const [r, g, b] = shot.rgb(x, y)
        ripple = g > 180 && r < 120 && b < 170 && b > 60
      }
    }
  }
  await looksLike('auto-running', bar, 'toolbar-running')
  await h.xdotool('key', 'F8')
  await h.steady('the auto-click clicks to end', () => target.presses().length, 1000, 20000)
  assert.ok(ripple, 'no click ripple was seen at the pointer')
  await h.pointerAt(...restAt)
  await looksLike('auto-idle', bar, 'toolbar-after-run')
  alive()
}
