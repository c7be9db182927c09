// Settings and click-run commands from the main window's page in the real application: a
// settings change reaches the file on disk, and an auto-click run clicks a window on the
// display until it is stopped.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, test } from 'node:test'
import * as h from './harness.js'

let app

before(async () => {
  app = await h.launch()
})

after(async () => {
  if (!app) return
  await h.invoke(app.session, 'stop_click').catch(() => {})
  await app.quit()
})

function settingsFile() {
  const base = process.env.XDG_CONFIG_HOME ?? path.join(os.homedir(), '.config')
  return JSON.parse(readFileSync(path.join(base, 'pavro', 'config.json'), 'utf8'))
}

test('set_config from the page changes the interval in the settings file', async () => {
  const before = settingsFile().behavior.intervalMs
  const want = before === 137 ? 141 : 137
  const answer = await h.invoke(app.session, 'set_config', { behavior: { intervalMs: want } })
  assert.equal(answer.ok, true, JSON.stringify(answer.value))
  assert.equal(answer.value.behavior.intervalMs, want)
  assert.equal(settingsFile().behavior.intervalMs, want)
  assert.equal((await h.invoke(app.session, 'get_config')).value.behavior.intervalMs, want)

  // Below the floor: refused, and the file keeps the last good value.
  assert.deepEqual(await h.invoke(app.session, 'set_config', { behavior: { intervalMs: 19 } }), {
    ok: false,
    value: 'RateLimitExceeded: interval_ms 19 below safety floor 20',
  })
  assert.equal(settingsFile().behavior.intervalMs, want)
})

test('start_click clicks the window under the pointer until stop_click stops it', async (t) => {
  const target = await h.startTarget('E2E Click Target', '400x300+200+600')
  t.after(() => target.stop())
  await h.waitFor('the target on screen', async () => (await h.visibleWindows('E2E Click Target'))[0])
  const presses = () => target.presses()

  assert.equal((await h.invoke(app.session, 'set_config', { behavior: { intervalMs: 50, clickButton: 'left' } })).ok, true)
  await h.invoke(app.session, 'set_target_spec', { spec: 'None' })
  await h.pointerAt(400, 750)

  assert.deepEqual(await h.invoke(app.session, 'start_click'), { ok: true, value: { status: 'Running', reason: null } })
  await h.waitFor('three clicks on the target', () => presses().length >= 3, 5000)
  for (const line of presses()) assert.match(line, /button=1 .*root_x=400 root_y=750/)

  const stopped = await h.invoke(app.session, 'stop_click', { source: 'e2e' })
  assert.deepEqual(stopped, { ok: true, value: { status: 'Stopped', reason: null } })
  // Presses posted before the stop may still be on their way to the target: counted once
  // they have all landed.
  const count = await h.steady('the clicks to end', () => presses().length)
  await h.sleep(500) // the look for a click that should not come
  assert.equal(presses().length, count, 'clicks went on after stop_click')
  // Every press was released: no button is left held.
  const releases = target.lines().filter((l) => l.startsWith('button_release'))
  assert.equal(releases.length, count)
  assert.deepEqual(await h.invoke(app.session, 'get_status'), { ok: true, value: { status: 'Idle', reason: null } })
})
