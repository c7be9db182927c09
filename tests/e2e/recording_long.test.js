// A long recording in the real application: ten minutes of input at 100 events a second
// (60,000 "recording.event" trace events, fed to the page in batches of 2,000 with a quarter
// second between them: some fifty times faster than typing, yet with the idle moments in which
// the page's garbage collector runs, as it does between real keystrokes) keep the web process
// within 100 MB of where it started, and the recording still stops: `stop_recording` answers
// within a second and the toolbar shows idle.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { after, before, test } from 'node:test'
import * as h from './harness.js'
import { webProcessesUnder } from './stop_timing.js'

const EVENTS = Number(process.env.PAVRO_E2E_EVENTS ?? 60000)
const BATCH = 2000
let app

before(async () => {
  app = await h.launch()
  await h.toolbarLabel(app.session)
  await h.reloadPage(app.session, 'localStorage.setItem("pavro-new-skill", "record")')
  await h.switchToPage(app.session, '/new.html')
  await h.toolbarLabel(app.session)
})

after(async () => {
  await app?.quit()
})

const label = () => h.textOf(app.session, '.new-primary-btn')
const residentMiB = (pid) => Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024

test('ten minutes of recorded input keep the page bounded, and the recording stops', async () => {
  const [web] = webProcessesUnder(app.driver.pid)
  assert.ok(web, 'the web process')
  const startMiB = residentMiB(web)

  // The session id comes with the recording's start trace event.
  await app.session.executeScript(`
    const deliver = window.__PAVRO__.event
    window.__PAVRO__.event = function (name, payload) {
      if (name === 'trace-event' && payload?.event === 'recording.start') window.__e2eSession = payload.payload.session_id
      return deliver.call(this, name, payload)
    }`)
  await h.xdotool('key', 'F8')
  await h.waitFor('the recording to start', async () => (await label()) === 'Stop')
  const sessionId = await h.waitFor('the session id', () => app.session.executeScript('return window.__e2eSession'))

  let peakMiB = startMiB
  for (let sent = 0; sent < EVENTS; sent += BATCH) {
    await app.session.executeScript(
      `const [sessionId, from, count] = arguments
       for (let i = from; i < from + count; i++) {
         const event = { eventType: i % 2 ? 'key.up' : 'key.down', ts: new Date().toISOString(), timeMs: i * 10,
                         key: 'a', code: 'KeyA', modifiers: { alt: false, ctrl: false, shift: false, meta: false } }
         window.__PAVRO__.event('trace-event', { ts: event.ts, run_id: 1000000, session_id: sessionId,
           event: 'recording.event', step_id: 'record-' + i, payload: { session_id: sessionId, event }, severity: 'info' })
       }`,
      sessionId,
      sent,
      BATCH,
    )
    // Part of what is measured: an idle moment between batches, as between real keystrokes.
    await h.sleep(250)
    peakMiB = Math.max(peakMiB, residentMiB(web))
  }

  // Stopped from the page that holds the recording, timed there; the page then shows idle.
  const stopMs = await app.session.executeAsyncScript(`
    const done = arguments[0]
    const started = performance.now()
    window.webkit.messageHandlers.pavro.postMessage(JSON.stringify({ cmd: 'stop_recording', args: { source: 'hotkey' } }))
      .then(() => done(performance.now() - started), () => done(-1))`)
  assert.ok(stopMs >= 0, 'stop_recording failed')
  await h.waitFor('the toolbar to show Record', async () => (await label()) === 'Record', 30000)
  peakMiB = Math.max(peakMiB, residentMiB(web))
  console.log(`web process ${startMiB.toFixed(0)} MiB at start, ${peakMiB.toFixed(0)} MiB at most; stop_recording ${stopMs.toFixed(0)} ms`)
  assert.ok(peakMiB - startMiB <= 100, `the web process grew by ${(peakMiB - startMiB).toFixed(0)} MiB`)
  assert.ok(stopMs <= 1000, `stop_recording answered after ${stopMs} ms`)
})
