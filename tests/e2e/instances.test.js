// One instance per user and settings folder, however launches meet: two started at the same
// moment leave one running, the other hands over to it and ends. And what an instance keeps
// (the settings, the web view's storage with the recordings) is the user's alone. The
// application is started on its own (not through WebDriver, whose sessions always run an
// instance of their own).
import assert from 'node:assert/strict'
import { chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, statSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import * as h from './harness.js'

const ended = (launch) => launch.child.exitCode !== null || launch.child.signalCode !== null

test('two launches at the same moment leave one instance', async (t) => {
  for (let attempt = 1; attempt <= 3; attempt++) {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'pavro-e2e-instances-'))
    const launches = [h.spawnApp(dir), h.spawnApp(dir)]
    t.after(() => launches.forEach((l) => l.child.kill('SIGKILL')))

    const gone = await h.waitFor(`one of the two launches to end (attempt ${attempt})`, () => launches.find(ended), 30000)
    const running = launches.find((l) => l !== gone)
    assert.deepEqual(await gone.exited, { code: 0, signal: null }, gone.stderr())
    await h.waitFor('the window of the running instance', async () => (await h.visibleWindows('Pavro New')).length >= 1, 30000)
    assert.equal((await h.visibleWindows('Pavro New')).length, 1)
    assert.ok(!ended(running), running.stderr())
    assert.doesNotMatch(running.stderr(), /single-instance guard unavailable/)

    running.child.kill('SIGTERM')
    assert.deepEqual(await running.exited, { code: 0, signal: null }, running.stderr())
  }
})

// Everything below `root` with permission bits others may use: ["mode path", ...].
function openToOthers(root) {
  const found = []
  const walk = (p) => {
    const st = lstatSync(p)
    if (st.isSymbolicLink()) return
    if ((st.mode & 0o077) !== 0) found.push(`${(st.mode & 0o777).toString(8)} ${p}`)
    if (st.isDirectory()) for (const name of readdirSync(p)) walk(path.join(p, name))
  }
  if (existsSync(root)) walk(root)
  return found
}

test('the settings and the web view storage are readable by the user alone, old files included', async (t) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'pavro-e2e-private-'))
  // What an earlier version left: open settings and web storage.
  mkdirSync(`${dir}/config/pavro`, { recursive: true })
  writeFileSync(`${dir}/config/pavro/config.json`, '{"behavior": {"intervalMs": 150}, "preference": {}}', { mode: 0o644 })
  mkdirSync(`${dir}/data/pavro/storage`, { recursive: true, mode: 0o755 })
  writeFileSync(`${dir}/data/pavro/storage/earlier`, 'x', { mode: 0o644 })
  chmodSync(`${dir}/data/pavro`, 0o755)
  chmodSync(`${dir}/data/pavro/storage`, 0o755)

  const app = h.spawnApp(dir)
  t.after(() => app.child.kill('SIGKILL'))
  // The pages keep their state in the web view's local storage.
  await h.waitFor('the pages storage', () => existsSync(`${dir}/data/pavro/localstorage`), 30000)
  await h.waitFor('the window', async () => (await h.visibleWindows('Pavro New')).length === 1, 30000)
  app.child.kill('SIGTERM')
  assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr())

  assert.ok(readdirSync(`${dir}/data/pavro/localstorage`).length > 0)
  assert.deepEqual(openToOthers(`${dir}/data/pavro`), [])
  assert.deepEqual(openToOthers(`${dir}/cache/pavro`), [])
  assert.equal(statSync(`${dir}/config/pavro/config.json`).mode & 0o777, 0o600)
})
