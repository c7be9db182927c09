// A repeated replay never types into the application itself. A recording typed into a test
// window is replayed three times from F8; while the first pass types, the user clicks the
// toolbar's menu button (a real click, by XTest), which brings the application's window to
// the front with its menu open. What the first pass had left to type is held back and
// reported as skipped, each later pass brings the test window back to the front and types all
// of it there, and the application's page never receives a key: its menu is not driven and
// no dialog opens.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import * as h from './harness.js'

const TEXT = 'echo seven'
let app
let session
let target

before(async () => {
  // Below and right of the toolbar, clear of it.
  target = await h.startTarget('E2E Replay Focus Target', '400x300+1300+650')
  app = await h.launch()
  session = app.session
  await h.toolbarLabel(session)
  await h.reloadPage(session, `localStorage.setItem('pavro-new-skill', 'record')
    localStorage.setItem('pavro-replay-settings', JSON.stringify({ mode: 'fixed', count: 3 }))`)
  await h.switchToPage(session, '/new.html')
  await h.toolbarLabel(session)
})

after(async () => {
  await app?.quit()
  target?.stop()
})

const text = (selector) => h.textOf(session, selector)
const primaryReads = (label, ms = 20000) => h.waitFor(`the button to read ${label}`, async () => (await text('.new-primary-btn')) === label, ms)
const exists = (selector) => session.executeScript(`return !!document.querySelector(${JSON.stringify(selector)})`)

// What the target was typed from log line `from` on, Return as a new line.
function typedSince(from) {
  return target
    .lines()
    .slice(from)
    .filter((l) => l.startsWith('key_press'))
    .map((l) => l.slice(l.indexOf(' text=') + 6).replace(/\\r/g, '\n'))
    .join('')
}
const logLength = () => target.lines().length - 1

// The page's own view of what reaches it: every key it receives, and the replay's trace
// events (looked at, passed on unchanged).
async function watchPage() {
  await session.executeScript(`
    window.__e2eKeys = []
    window.addEventListener('keydown', (e) => window.__e2eKeys.push(e.key), true)
    window.__e2eReplay = []
    const deliver = window.__PAVRO__.event
    window.__PAVRO__.event = function (name, payload) {
      if (name === 'trace-event' && String(payload?.event).startsWith('recording.replay')) window.__e2eReplay.push(payload)
      return deliver.call(this, name, payload)
    }`)
}

test('every pass of a repeated replay types into the recorded window, none into the toolbar', async () => {
  const [targetId] = await h.visibleWindows('E2E Replay Focus Target')
  assert.ok(targetId, 'the target window')
  await primaryReads('Record')

  // Recorded: the text and Return typed into the target, which has the focus.
  await h.xdotool('windowactivate', '--sync', targetId)
  const recordFrom = logLength()
  await h.clickOn(session, '.new-primary-btn')
  await primaryReads('Stop')
  await h.waitFor('the recording status', async () => /Recording\.\.\./.test(await text('.new-status')))
  await h.xdotool('type', '--delay', '150', TEXT)
  await h.xdotool('key', 'Return')
  await h.waitFor('the typing on the target', () => typedSince(recordFrom) === `${TEXT}\n`)
  await h.clickOn(session, '.new-primary-btn')
  await primaryReads('Start')
  assert.match(await text('.new-status'), /Rec 1.*Repeat 3x/)

  // Where the menu button is on the screen.
  const [mainId] = await h.visibleWindows('Pavro New')
  const win = await h.geometry(mainId)
  const box = await session.executeScript(`const r = document.querySelector('.new-icon-btn--menu').getBoundingClientRect()
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }`)
  await watchPage()

  // F8 with the target focused; the menu button clicked once the first pass has begun typing.
  await h.xdotool('windowactivate', '--sync', targetId)
  const replayFrom = logLength()
  await h.xdotool('key', 'F8')
  await h.waitFor('the first pass to begin typing', () => typedSince(replayFrom).length >= 2, 20000, 20)
  await h.xdotool('mousemove', String(win.x + box.x), String(win.y + box.y), 'click', '1')
  await h.waitFor('the window menu', () => exists('.new-window-menu'))
  const clickedAfter = typedSince(replayFrom)
  assert.ok(clickedAfter.length < TEXT.length, `the click came after the first pass typed "${clickedAfter}"`)

  const result = await h.waitFor('the replay result', () =>
    session.executeScript(`return window.__e2eReplay.find((t) => t.event === 'recording.replay_result')?.payload`), 60000)
  await primaryReads('Start')
  await h.settled(session)
  await h.screenshot(session, 'replay-focus-after')

  // The page never received a key, and nothing opened by itself.
  assert.deepEqual(await session.executeScript('return window.__e2eKeys'), [])
  assert.equal(await exists('.new-settings-modal'), false, 'a settings dialog opened')
  assert.equal(await exists('.new-feedback-modal'), false, 'a feedback dialog opened')

  // The target got the first pass up to the click, and the two later passes whole.
  const typed = typedSince(replayFrom)
  const whole = `${TEXT}\n`
  assert.ok(typed.endsWith(whole + whole), `typed on the target: ${JSON.stringify(typed)}`)
  const first = typed.slice(0, typed.length - 2 * whole.length)
  assert.ok(first.length >= 2 && whole.startsWith(first) && first.length < whole.length, `first pass: ${JSON.stringify(first)}`)

  // The rest of the first pass was held back and said so; the run completed.
  assert.equal(result.status, 'completed')
  const held = await session.executeScript(`return window.__e2eReplay.filter((t) => t.event === 'recording.replay_step'
    && t.payload.error_code === 'own_window_input').map((t) => t.payload.event_type)`)
  assert.ok(held.includes('key.down'), `held-back steps: ${JSON.stringify(held)}`)
  assert.ok(result.skipped_steps >= held.length && result.skipped_steps > 0, JSON.stringify(result))
})
