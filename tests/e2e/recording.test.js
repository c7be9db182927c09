// Recording and replay from the toolbar in the real application: a recording of clicks and
// keys on a test window, made with the record skill's button, is kept and listed in the
// recording picker, and replaying it from the toolbar clicks and types on that window again.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import * as h from './harness.js'

let app
let session
let target

before(async () => {
  // Below and right of the toolbar, clear of it.
  target = await h.startTarget('E2E Recording Target', '400x300+1300+650')
  app = await h.launch()
  session = app.session
  await h.toolbarLabel(session)
})

after(async () => {
  await app?.quit()
  target?.stop()
})

const text = (selector) => h.textOf(session, selector)
const texts = (selector) => h.textsOf(session, selector)
// A click in the page (no X input, so nothing of it is recorded).
const click = (selector) => h.clickOn(session, selector)
const primaryReads = (label) => h.waitFor(`the button to read ${label}`, async () => (await text('.new-primary-btn')) === label, 20000)

// The target's log from line `from` on: presses as window-relative points, and typed text.
function targetInput(from = 0) {
  const lines = target.lines().slice(from)
  const field = (line, name) => line.match(new RegExp(`\\b${name}=(\\S*)`))?.[1]
  return {
    presses: lines.filter((l) => l.startsWith('button_press')).map((l) => `${field(l, 'button')}@${field(l, 'x')},${field(l, 'y')}`),
    typed: lines.filter((l) => l.startsWith('key_press')).map((l) => field(l, 'text')).join(''),
  }
}
const logLength = () => target.lines().length - 1

test('a recording made with the toolbar is listed in the picker and replays onto the window', async () => {
  const win = await h.geometry((await h.visibleWindows('E2E Recording Target'))[0])
  const points = [[60, 50], [200, 150], [330, 240]]

  await click('.new-skill-button')
  await h.waitFor('the palette', () => session.executeScript('return !!document.querySelector(".new-skill-item[data-skill=\\"record\\"]")'))
  await click('.new-skill-item[data-skill="record"]')
  await primaryReads('Record')

  const before = logLength()
  await click('.new-primary-btn')
  await primaryReads('Stop')
  await h.waitFor('the recording status', async () => /Recording\.\.\./.test(await text('.new-status')))
  // The recorder listens from its start (starting waits for its hook); each click is let land
  // before the next, as a user's would.
  for (const [i, [x, y]] of points.entries()) {
    await h.pointerAt(win.x + x, win.y + y)
    await h.xdotool('click', '1')
    await h.waitFor(`click ${i + 1} on the target`, () => targetInput(before).presses.length === i + 1)
  }
  await h.xdotool('type', '--delay', '80', 'pav')
  await h.waitFor('the input on the target', () => targetInput(before).typed === 'pav' && targetInput(before).presses.length === 3)
  const recorded = targetInput(before)
  assert.deepEqual(recorded.presses, points.map(([x, y]) => `1@${x},${y}`))
  await h.settled(session)
  await h.screenshot(session, 'recording-live-en')
  await click('.new-primary-btn')
  await primaryReads('Start')

  // Kept and selected: the toolbar names it, and the picker lists it.
  assert.match(await text('.new-status'), /Rec 1.*Repeat 1x.*Press.*F8.*to play/)
  await h.painted(session)
  await h.screenshot(session, 'recording-selected-en')
  const kept = await h.waitFor('the recording on disk', async () => {
    const loaded = await h.invoke(session, 'load_recordings')
    return loaded.ok && loaded.value.saved && loaded.value.sessions ? loaded.value.sessions : undefined
  })
  const [stored] = Object.values(kept)
  assert.equal(stored.order, 1)
  const types = stored.events.map((e) => e.eventType)
  assert.equal(types.filter((t) => t === 'mouse.down').length, 3, `events: ${types.join(' ')}`)
  await click('.new-status-record-pill')
  await h.waitFor('the picker', () => session.executeScript('return !!document.querySelector(".new-recording-modal")'))
  assert.deepEqual(await texts('.new-recording-item .new-recording-title'), ['Recording 1'])
  assert.equal(await session.executeScript('return document.querySelector(".new-recording-item").classList.contains("active")'), true)
  await h.settled(session)
  await h.screenshot(session, 'recording-picker-en')
  await click('.new-recording-item')
  await h.waitFor('the picker to close', async () => !(await session.executeScript('return !!document.querySelector(".new-recording-modal")')))

  // Replayed from the toolbar: the same presses at the same places in the window, the same
  // keys, then the toolbar is idle again.
  const replayFrom = logLength()
  await click('.new-primary-btn')
  await primaryReads('Stop').catch(() => {}) // a short replay may be over before this looks
  await primaryReads('Start')
  const replayed = await h.waitFor('the replayed input', () => {
    const got = targetInput(replayFrom)
    return got.presses.length >= 3 && got.typed.length >= 3 ? got : undefined
  })
  assert.deepEqual(replayed.presses, recorded.presses)
  assert.equal(replayed.typed, 'pav')
  assert.match(await text('.new-status'), /Rec 1/)
})
