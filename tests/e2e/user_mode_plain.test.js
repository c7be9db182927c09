// The application as users start it on a desktop without a compositing manager (openbox
// alone, as on many X11 desktops): the scenario of user_mode.js in an X session of its own.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { test } from 'node:test'
import { runUserMode } from './user_mode.js'

const here = path.dirname(fileURLToPath(import.meta.url))

if (process.env.PAVRO_USER_MODE_PLAIN === '1') {
  test('as users start it, without a compositing manager', { timeout: 165000 }, async (t) => {
    await runUserMode(t, 'plain')
  })
} else {
  test('in an X session without a compositing manager', { timeout: 175000 }, async () => {
    const session = path.join(here, '../../scripts/xvfb-session')
    // A test runner of its own, not one nested in this one's (which would skip the file).
    const env = { ...process.env, PAVRO_USER_MODE_PLAIN: '1' }
    delete env.NODE_TEST_CONTEXT
    const child = spawn(session, ['--no-compositor', process.execPath, '--test', fileURLToPath(import.meta.url)], {
      env,
      stdio: ['ignore', 'pipe', 'inherit'],
    })
    let out = ''
    child.stdout.on('data', (chunk) => {
      out += chunk
      process.stdout.write(chunk)
    })
    const code = await new Promise((resolve) => child.once('exit', (status, signal) => resolve(signal ?? status)))
    assert.equal(code, 0, 'the scenario failed in the session without a compositing manager (its output is above)')
    assert.match(out, /^ok \d+ - as users start it, without a compositing manager/m, 'the scenario did not run')
  })
}
