// Recordings outlive the way the application ends, in the real application with real input:
// a recording started with F9, a drag and typed keys on a test window, then the window menu's
// Quit or SIGTERM: after a restart the kept recording holds every event it counts, pointer
// motion included. Killed while recording (SIGKILL): no entry is left "recording" after a
// restart. With the data folder on a full filesystem: the warning shows, the recording stays
// (marked "Not saved"), and once there is space again it is on disk and survives a restart.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'
import * as h from './harness.js'

const DRAG_STEPS = 20
let target

before(async () => {
  // Below and right of the toolbar, clear of it.
  target = await h.startTarget('E2E Durable Target', '400x300+1300+650')
})

after(() => target?.stop())

// Private per-user folders for one application's life and its restart.
function folders(name) {
  const dir = mkdtempSync(path.join(os.tmpdir(), `pavro-e2e-${name}-`))
  const env = {
    XDG_CONFIG_HOME: `${dir}/config`,
    XDG_DATA_HOME: `${dir}/data`,
    XDG_STATE_HOME: `${dir}/state`,
    XDG_CACHE_HOME: `${dir}/cache`,
  }
  return { dir, env, file: `${dir}/data/pavro/recordings.json` }
}

const readKept = (file) => (existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')).sessions : {})
const label = (app) => h.textOf(app.session, '.new-primary-btn')

// Starts the application on `env`'s folders with the record skill chosen.
async function start(env) {
  const app = await h.launch({ env })
  await h.toolbarLabel(app.session)
  await h.reloadPage(app.session, 'localStorage.setItem("pavro-new-skill", "record")')
  await h.switchToPage(app.session, '/new.html')
  await h.toolbarLabel(app.session)
  app.pid = h.descendantsNamed(app.driver.pid, 'pavro')[0]
  assert.ok(app.pid, 'the application process')
  return app
}

// F9, then a drag of DRAG_STEPS pointer steps and three typed keys on the target; answers
// once the target has seen them.
async function recordDragAndKeys(app) {
  const win = await h.geometry((await h.visibleWindows('E2E Durable Target'))[0])
  await h.pointerAt(win.x + 60, win.y + 60)
  await h.xdotool('key', 'F9')
  await h.waitFor('the recording to start', async () => (await label(app)) === 'Stop')
  const from = target.lines().length - 1
  await h.xdotool('mousedown', '1')
  for (let i = 1; i <= DRAG_STEPS; i++) {
    await h.xdotool('mousemove', String(win.x + 60 + i * 10), String(win.y + 60 + i * 5))
    await h.sleep(15)
  }
  await h.xdotool('mouseup', '1')
  await h.xdotool('type', '--delay', '80', 'xyz')
  await h.waitFor('the input on the target', () => {
    const lines = target.lines().slice(from)
    return lines.some((l) => l.startsWith('button_release')) && lines.filter((l) => l.startsWith('key_press')).length >= 3
  })
  // The recorder's consumer takes the last events a moment after the target saw them.
  await h.sleep(300)
}

function assertWhole(record, reason) {
  const types = record.events.map((e) => e.eventType)
  const count = (t) => types.filter((x) => x === t).length
  assert.equal(record.status, 'completed')
  assert.equal(record.stopReason, reason)
  assert.equal(record.eventsCount, record.events.length, 'the count is what is kept')
  assert.ok(count('mouse.move') >= DRAG_STEPS - 2, `pointer motion kept: ${types.join(' ')}`)
  assert.equal(count('mouse.down'), 1, types.join(' '))
  assert.equal(count('mouse.click'), 1, types.join(' '))
  assert.ok(count('key.down') >= 3, types.join(' '))
}

async function ended(pid) {
  await h.waitFor('the application to end', () => !h.alive(pid), 15000, 50)
}

// After a restart the page shows the kept recording as "Rec 1", and the back end answers it.
async function restartShows(env, sessionId) {
  const again = await start(env)
  try {
    await h.waitFor('the kept recording in the toolbar', async () => /Rec 1/.test(await h.textOf(again.session, '.new-status')))
    const loaded = await h.invoke(again.session, 'load_recordings')
    assert.equal(loaded.ok, true)
    return loaded.value.sessions[sessionId]
  } finally {
    await again.quit()
  }
}

for (const [how, end] of [
  ['the window menu\'s Quit', async (app) => {
    await h.clickOn(app.session, '.new-icon-btn--menu')
    await h.waitFor('the window menu', () => app.session.executeScript('return !!document.querySelector(\'.new-window-menu-item[data-action="quit"]\')'))
    // The application may be gone before the click's answer comes back.
    await h.clickOn(app.session, '.new-window-menu-item[data-action="quit"]').catch(() => {})
  }],
  ['SIGTERM', async (app) => process.kill(app.pid, 'SIGTERM')],
]) {
  test(`F9, a drag and keys, then ${how}: after a restart every event is kept and counted`, async () => {
    const { dir, env, file } = folders('durable')
    const app = await start(env)
    try {
      await recordDragAndKeys(app)
      await end(app)
      await ended(app.pid)
    } finally {
      await app.quit()
    }
    const kept = Object.values(readKept(file))
    assert.equal(kept.length, 1, JSON.stringify(kept.map((r) => r.status)))
    assertWhole(kept[0], 'app_exit')
    const shown = await restartShows(env, kept[0].sessionId)
    assertWhole(shown, 'app_exit')
    assert.equal(shown.events.length, kept[0].events.length)
    await h.removeFolder(dir)
  })
}

test('killed while recording: after a restart no entry is left recording, and nothing is selected', async () => {
  const { dir, env, file } = folders('killed')
  const app = await start(env)
  try {
    await recordDragAndKeys(app)
    // The page stored the recording's start.
    await h.waitFor('the start on disk', () => Object.values(readKept(file)).some((r) => r.status === 'recording'))
    process.kill(app.pid, 'SIGKILL')
    await ended(app.pid)
  } finally {
    await app.quit()
  }
  const again = await start(env)
  try {
    await h.waitFor('the left record settled', () => !Object.values(readKept(file)).some((r) => r.status === 'recording'))
    const loaded = await h.invoke(again.session, 'load_recordings')
    assert.deepEqual(Object.values(loaded.value.sessions).filter((r) => r.status === 'recording'), [])
    assert.doesNotMatch(await h.textOf(again.session, '.new-status'), /Rec 1/)
    assert.equal(await label(again), 'Record')
  } finally {
    await again.quit()
  }
  await h.removeFolder(dir)
})

test('on a full disk the warning shows, the recording stays unsaved, and once there is space it is kept', async (t) => {
  if (process.getuid?.() !== 0) {
    t.skip('mounting a small filesystem needs root')
    return
  }
  const { dir, env, file } = folders('full')
  const data = `${dir}/data`
  mkdirSync(data, { recursive: true })
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=96m,mode=0700', 'tmpfs', data])
  t.after(async () => {
    try {
      execFileSync('umount', ['-l', data])
    } catch {
      // already gone
    }
    await h.removeFolder(dir)
  })
  const filler = `${data}/filler`
  const app = await start(env)
  try {
    await h.keepMessages(app.session)
    // Everything the filesystem has left goes to one file.
    try {
      execFileSync('dd', ['if=/dev/zero', `of=${filler}`, 'bs=64k'], { stdio: 'ignore' })
    } catch {
      // stops at "No space left on device"
    }
    await recordDragAndKeys(app)
    await h.xdotool('key', 'F8')
    await h.waitFor('the recording to stop', async () => (await label(app)) === 'Start')
    await h.messageShown(app.session, /disk is full/, 'the warning that the recording is not saved')
    await h.clickOn(app.session, '.new-status-record-pill')
    await h.waitFor('the picker', () => app.session.executeScript('return !!document.querySelector(".new-recording-modal")'))
    assert.deepEqual(await h.textsOf(app.session, '.new-recording-unsaved'), ['Not saved'])
    await h.screenshot(app.session, 'recording-not-saved-en')
    assert.equal(Object.keys(readKept(file)).length, 0, 'nothing on disk yet')

    rmSync(filler)
    await h.messageShown(app.session, /Recordings saved/, 'the recording saved once there is space', 20000)
    const kept = Object.values(readKept(file))
    assert.equal(kept.length, 1)
    assertWhole(kept[0], 'user_stop')
    await h.waitFor('the mark gone', async () => (await h.textsOf(app.session, '.new-recording-unsaved')).length === 0)
    await h.invoke(app.session, 'exit_app').catch(() => {})
    await ended(app.pid)
  } finally {
    await app.quit()
  }
  const shown = await restartShows(env, Object.keys(readKept(file))[0])
  assertWhole(shown, 'user_stop')
})
