// Stopping runs in the real application: the start/stop hotkey ends an auto-click run in the
// back end itself, so the last click lands within 100 ms of the key even when the page is
// frozen (its web process stopped with SIGSTOP); a page loaded again mid-run shows the run and
// one press stops it; the panic hotkey ends a replay. Every time is the X server's: the
// target window logs the stop key and each press it receives (stop_timing.js).
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import * as h from './harness.js'
import { pressTimes, pressesLanded, settled, timeStop, webProcessesUnder } from './stop_timing.js'

const TRIES = 20
let app
let target

before(async () => {
  target = await h.startTarget('Pavro Stop Target', '600x400+2400+300', ['--times'])
  app = await h.launch()
  await h.toolbarLabel(app.session)
  // The fastest clicking there is: a late stop shows as more presses.
  const set = await h.invoke(app.session, 'set_config', { behavior: { intervalMs: 20, strategy: { id: 'fixed_interval', params: { intervalMs: 20 } } } })
  assert.equal(set.ok, true, JSON.stringify(set.value))
  await h.xdotool('mousemove', '2700', '500')
})

after(async () => {
  await app?.quit()
  target?.stop()
})

const label = () => h.textOf(app.session, '.new-primary-btn')
const showsIdle = () => h.waitFor('the toolbar to show Start', async () => (await label()) === 'Start')

async function startByHotkey() {
  const before = pressTimes(target).length
  await h.xdotool('key', 'F8')
  await pressesLanded(target, before)
}

test('F8 stops auto-click within 100 ms of the key, and the toolbar shows it stopped', async () => {
  const latencies = []
  for (let i = 0; i < TRIES; i++) {
    await startByHotkey()
    latencies.push((await timeStop(target, 'F8')).latency)
    await showsIdle()
  }
  console.log(`key to last press (ms): ${latencies.join(', ')}`)
  assert.ok(Math.max(...latencies) <= 100, `key to last press (ms): ${latencies.join(', ')}`)
})

test('F8 stops auto-click within 100 ms while the page is frozen', async (t) => {
  const [web] = webProcessesUnder(app.driver.pid)
  assert.ok(web, 'the web process')
  let frozen = false
  t.after(() => frozen && process.kill(web, 'SIGCONT'))
  const latencies = []
  for (let i = 0; i < TRIES; i++) {
    await startByHotkey()
    process.kill(web, 'SIGSTOP')
    frozen = true
    latencies.push((await timeStop(target, 'F8')).latency)
    process.kill(web, 'SIGCONT')
    frozen = false
    await showsIdle()
  }
  console.log(`frozen page, key to last press (ms): ${latencies.join(', ')}`)
  assert.ok(Math.max(...latencies) <= 100, `key to last press (ms): ${latencies.join(', ')}`)
})

test('a page loaded again mid-run shows the run, and one F8 stops it for good', async () => {
  await startByHotkey()
  await h.reloadPage(app.session)
  await h.switchToPage(app.session, '/new.html')
  await h.waitFor('the reloaded toolbar to show Stop', async () => (await label()) === 'Stop')
  // The run went on while the page loaded: a press lands after the page is back, before the
  // stop key is pressed.
  const before = pressTimes(target).length
  await h.waitFor('a press after the page loaded again', () => pressTimes(target).length > before, 15000, 20)
  const { latency } = await timeStop(target, 'F8')
  assert.ok(latency <= 100, `key to last press: ${latency} ms`)
  await showsIdle()
  // Nothing starts again behind the toolbar's back.
  const stopped = pressTimes(target).length
  await h.sleep(1000) // the look for a press that should not come
  assert.equal(pressTimes(target).length, stopped)
})

test('Ctrl+F8 ends a looping replay within 200 ms', async () => {
  const click = (timeMs) => ({
    eventType: 'mouse.click',
    ts: new Date().toISOString(),
    timeMs,
    coords: { screenX: 2700, screenY: 500 },
    button: 'left',
  })
  const events = Array.from({ length: 20 }, (_, i) => click(i * 50))
  const before = pressTimes(target).length
  const started = await h.invoke(app.session, 'start_recording_replay', {
    request: { sessionId: 'e2e-replay', replayMode: 'loop', durationMs: 1000, events },
  })
  assert.equal(started.ok, true, JSON.stringify(started.value))
  await pressesLanded(target, before, 5)
  const { latency } = await timeStop(target, 'ctrl+F8', 2)
  assert.ok(latency <= 200, `key to last press: ${latency} ms`)
  const state = await h.waitFor('the recorder to be idle', async () => {
    const answer = await h.invoke(app.session, 'get_run_state')
    return answer.ok && answer.value.recorder === 'Idle' ? answer.value : undefined
  })
  assert.equal(state.clicking, false)
  await settled(target)
})

test('SIGTERM ends the application within 2 s while a replay runs', async () => {
  const click = (timeMs) => ({ eventType: 'mouse.click', ts: new Date().toISOString(), timeMs, coords: { screenX: 2700, screenY: 500 }, button: 'left' })
  const before = pressTimes(target).length
  const started = await h.invoke(app.session, 'start_recording_replay', {
    request: { sessionId: 'e2e-replay-term', replayMode: 'loop', durationMs: 400, events: [click(0), click(200)] },
  })
  assert.equal(started.ok, true, JSON.stringify(started.value))
  await pressesLanded(target, before, 3)
  const [pid] = h.descendantsNamed(app.driver.pid, 'pavro')
  assert.ok(pid, 'the application process')
  const sent = Date.now()
  process.kill(pid, 'SIGTERM')
  await h.waitFor('the application to end', () => !h.alive(pid), 10000, 20)
  assert.ok(Date.now() - sent <= 2000, `ended after ${Date.now() - sent} ms`)
  await settled(target)
})
