// The tray menu's quit item ends the application with status 0. The tray menu is published
// on the session bus (dbusmenu); the test starts a private bus, starts the application on
// its own (not through WebDriver, so its exit status is seen) and clicks the item over D-Bus,
// as a panel's tray would.
import assert from 'node:assert/strict'
import { mkdtempSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import * as h from './harness.js'

test('the tray menu quit item ends the application with status 0', async (t) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'pavro-e2e-tray-'))
  const bus = await h.startBus(dir)
  t.after(bus.stop)
  // Folders of its own: the application must not hand off to another test's instance.
  const { child: app, stderr, exited } = h.spawnApp(dir, { DBUS_SESSION_BUS_ADDRESS: bus.address })
  t.after(() => app.kill('SIGKILL'))

  const owner = await h.waitFor('the tray menu on the bus', () => h.trayMenuOwner(bus.address, app.pid), 20000, 250)
  await h.clickTrayItem(bus.address, owner, 'Quit Pavro Auto Clicker')

  let timer
  const timeout = new Promise((resolve) => (timer = setTimeout(() => resolve({ code: 'timeout' }), 15000)))
  const ended = await Promise.race([exited, timeout])
  clearTimeout(timer)
  assert.deepEqual(ended, { code: 0, signal: null }, stderr())
})
