// A page's command message that is nested too deeply or too large is refused with a clear
// answer, whatever its command, and the application goes on answering: before, 10,000 levels
// ended the application and a 10 MB text held its main thread for seconds.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import * as h from './harness.js'

let app

before(async () => {
  app = await h.launch()
})

after(async () => {
  await app?.quit()
})

// Posts `text` as one raw message from the page; answers {ok, value} as invoke does.
async function post(text) {
  return app.session.executeAsyncScript(
    `const [text, done] = arguments
     window.webkit.messageHandlers.pavro.postMessage(text)
       .then((answer) => done({ ok: answer[0] === '1', value: JSON.parse(answer.slice(1)) }),
             (error) => done({ ok: false, value: 'rejected: ' + error }))`,
    text,
  )
}

// A message for `cmd` whose argument holds `levels` nested arrays, built in the page.
async function postNested(cmd, levels) {
  return app.session.executeAsyncScript(
    `const [cmd, levels, done] = arguments
     const text = '{"cmd":' + JSON.stringify(cmd) + ',"args":{"source":' + '['.repeat(levels) + ']'.repeat(levels) + '}}'
     window.webkit.messageHandlers.pavro.postMessage(text)
       .then((answer) => done({ ok: answer[0] === '1', value: JSON.parse(answer.slice(1)) }),
             (error) => done({ ok: false, value: 'rejected: ' + error }))`,
    cmd,
    levels,
  )
}

test('deeply nested messages are refused and the application keeps answering', async () => {
  for (const levels of [10_000, 200_000]) {
    for (const cmd of ['stop_click', 'no_such_command']) {
      const answer = await postNested(cmd, levels)
      assert.deepEqual(answer, { ok: false, value: 'command message nested too deeply: more than 64 levels' }, `${cmd} ${levels}`)
    }
  }
  assert.deepEqual(await h.invoke(app.session, 'get_status'), { ok: true, value: { status: 'Idle', reason: null } })
})

test('a 10 MB argument is refused as too large; a replay request may be larger than others', async () => {
  const answer = await app.session.executeAsyncScript(
    `const done = arguments[0]
     const text = JSON.stringify({ cmd: 'stop_click', args: { source: 'x'.repeat(10 * 1024 * 1024) } })
     window.webkit.messageHandlers.pavro.postMessage(text).then((a) => done(a))`,
  )
  assert.match(answer, /^0"command message too large: \d+ bytes, at most 1048576"$/)

  // A replay carries its recording: 2 MB of events reach the command, whose own argument
  // check then refuses the last one (so nothing is replayed).
  const replay = await app.session.executeAsyncScript(
    `const done = arguments[0]
     const events = Array.from({ length: 20000 }, (_, i) => ({ eventType: 'mousemove', ts: String(i), timeMs: i, coords: { x: i % 500, y: 200 } }))
     events.push({ eventType: 'mousemove', ts: 'last', timeMs: 'not a time' })
     const text = JSON.stringify({ cmd: 'start_recording_replay', args: { request: { sessionId: 'none', events } } })
     window.webkit.messageHandlers.pavro.postMessage(text).then((a) => done([text.length, a]))`,
  )
  assert.ok(replay[0] > 1024 * 1024, `the request has ${replay[0]} bytes`)
  assert.match(replay[1], /^0"invalid args `request` for command `start_recording_replay`/)
  assert.deepEqual(await h.invoke(app.session, 'get_status'), { ok: true, value: { status: 'Idle', reason: null } })
})
