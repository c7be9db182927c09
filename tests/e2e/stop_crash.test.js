// Runs that must stop when the page cannot help: the web process behind the pages killed
// mid-run (the application loads the page again in a new one), and the application itself
// asked to end with SIGTERM while it clicks. The application is started on its own, not
// through WebDriver: a WebDriver session ends with the web process it drives.
import assert from 'node:assert/strict'
import { mkdtempSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'
import * as h from './harness.js'
import { pressTimes, pressesLanded, settled, timeStop, webProcessesUnder } from './stop_timing.js'

let target

before(async () => {
  target = await h.startTarget('Pavro Crash Target', '600x400+2400+300', ['--times'])
  await h.xdotool('mousemove', '2700', '500')
})

after(() => target?.stop())

// The application with its toolbar up; answers {app, stderr, exited, web}.
async function started(t) {
  const { child: app, stderr, exited } = h.spawnApp(mkdtempSync(path.join(os.tmpdir(), 'pavro-e2e-stop-')))
  t.after(() => app.kill('SIGKILL'))
  const [web] = await h.waitFor('the web process', () => {
    const found = webProcessesUnder(app.pid)
    return found.length ? found : undefined
  }, 20000)
  await h.waitFor('the toolbar window', async () => (await h.visibleWindows('Pavro New')).length > 0, 20000)
  return { app, stderr, exited, web }
}

// Starts auto-click with F8 through the page, pressing again while the page is still loading.
async function startByHotkey() {
  for (let attempt = 0; ; attempt++) {
    const before = pressTimes(target).length
    await h.xdotool('key', 'F8')
    try {
      await pressesLanded(target, before, 3, 8000)
      return
    } catch (error) {
      if (attempt >= 2) throw error
    }
  }
}

async function stillStopped(ms = 1500) {
  const count = (await settled(target)).length
  await h.sleep(ms) // the look for a press that should not come
  return pressTimes(target).length === count
}

test('after the web process is killed mid-run, one F8 stops the clicks for good', async (t) => {
  const { app, stderr, web } = await started(t)
  await startByHotkey()

  // Killed, and pressed at once: the stop does not wait for a page.
  process.kill(web, 'SIGKILL')
  const { latency } = await timeStop(target, 'F8')
  assert.ok(latency <= 100, `key to last press: ${latency} ms`)
  assert.ok(await stillStopped(), 'clicks started again')

  // The page is loaded again in a new web process and starts the next run as before.
  await h.waitFor('a new web process', () => webProcessesUnder(app.pid).some((p) => p !== web), 20000)
  assert.match(stderr(), /web process of window `new` crashed/)
  await startByHotkey()
  assert.ok((await timeStop(target, 'F8')).latency <= 100)
})

test('a run going on while its page is loaded again is stopped by one F8', async (t) => {
  const { app, web } = await started(t)
  await startByHotkey()
  process.kill(web, 'SIGKILL')
  await h.waitFor('a new web process', () => webProcessesUnder(app.pid).some((p) => p !== web), 20000)
  // Part of the case: the new page is given the time a user would before pressing, while it
  // may still be loading.
  await h.sleep(3000)
  const before = pressTimes(target).length
  await pressesLanded(target, before, 3)
  const { latency } = await timeStop(target, 'F8')
  assert.ok(latency <= 100, `key to last press: ${latency} ms`)
  assert.ok(await stillStopped(), 'one press did not stop the clicks')
})

test('SIGTERM ends the application within 2 s while it clicks behind a frozen page', async (t) => {
  const { app, exited, web } = await started(t)
  await startByHotkey()
  process.kill(web, 'SIGSTOP')
  t.after(() => {
    try {
      process.kill(web, 'SIGCONT')
    } catch {
      // gone with the application
    }
  })
  const sent = Date.now()
  app.kill('SIGTERM')
  const ended = await Promise.race([exited, h.sleep(10000).then(() => null)])
  assert.ok(ended, 'the application did not end')
  assert.ok(Date.now() - sent <= 2000, `ended after ${Date.now() - sent} ms`)
  assert.ok(await stillStopped(500))
})
