// The tray menu's quit item ends the application with status 0. The tray menu is published
// on the session bus (dbusmenu); the test starts a private bus, starts the application on
// its own (not through WebDriver, so its exit status is seen) and clicks the item over D-Bus,
// as a panel's tray would.
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { mkdtempSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { promisify } from 'node:util'
import * as h from './harness.js'

const run = promisify(execFile)
const menuPath = '/org/ayatana/NotificationItem/main_tray/Menu'

async function startBus(dir) {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:path=${dir}/bus`], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  let out = ''
  bus.stdout.on('data', (chunk) => (out += chunk))
  const address = await h.waitFor('the session bus', () => out.split('\n')[0] || undefined, 5000)
  return { address, stop: () => bus.kill() }
}

async function gdbus(address, ...args) {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }
  const { stdout } = await run('gdbus', ['call', '--session', '--timeout', '3', ...args], { env })
  return stdout.trim()
}

// The bus name of `pid`'s connection that publishes the tray menu.
async function menuOwner(address, pid) {
  const names = (await gdbus(address, '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.ListNames')).match(/:\d+\.\d+/g) ?? []
  for (const name of names) {
    const owner = await gdbus(address, '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name).catch(() => '')
    if (!owner.includes(`${pid},`)) continue
    const layout = await gdbus(address, '--dest', name, '--object-path', menuPath,
      '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]').catch(() => '')
    if (layout) return { name, layout }
  }
  return undefined
}

test('the tray menu quit item ends the application with status 0', async (t) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'pavro-e2e-tray-'))
  const bus = await startBus(dir)
  t.after(bus.stop)
  // Folders of its own: the application must not hand off to another test's instance.
  const env = {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    XDG_CONFIG_HOME: `${dir}/config`,
    XDG_DATA_HOME: `${dir}/data`,
    XDG_STATE_HOME: `${dir}/state`,
    XDG_CACHE_HOME: `${dir}/cache`,
  }
  const app = spawn(h.appBinary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] })
  let stderr = ''
  app.stderr.on('data', (chunk) => (stderr += chunk))
  const exited = new Promise((resolve) => app.once('exit', (code, signal) => resolve({ code, signal })))
  t.after(() => app.kill('SIGKILL'))

  const { name, layout } = await h.waitFor('the tray menu on the bus', () => menuOwner(bus.address, app.pid), 20000, 250)
  const item = layout.match(/\((\d+), \{[^}]*'label': <'Quit Pavro Auto Clicker'>/)
  assert.ok(item, `no quit item in ${layout}`)
  await gdbus(bus.address, '--dest', name, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.Event', '--',
    item[1], 'clicked', '<int32 0>', '0')

  let timer
  const timeout = new Promise((resolve) => (timer = setTimeout(() => resolve({ code: 'timeout' }), 15000)))
  const ended = await Promise.race([exited, timeout])
  clearTimeout(timer)
  assert.deepEqual(ended, { code: 0, signal: null }, stderr)
})
