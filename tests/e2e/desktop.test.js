// The application on a desktop without a tray host (Xvfb has none), at scale 1: the window's
// own menu offers Settings, Feedback and Quit in both languages, Ctrl+, and Ctrl+Q work from
// the keyboard, "minimize to tray" sends the window to the task bar instead of hiding it
// beyond reach, a long error toast leaves the toolbar usable, and an opened dialog holds the
// keyboard focus. Screenshots in English and Chinese, light and dark.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdtempSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'
import { after, before, test } from 'node:test'
import * as h from './harness.js'
import * as d from './desktop.js'

const run = promisify(execFile)
let app

before(async () => {
  app = await h.launch()
  await h.toolbarLabel(app.session)
})

after(async () => {
  await app?.quit()
})

test('the window menu, a long toast and dialog focus, in both languages and both looks', async () => {
  await d.checkEveryLook(app.session, 'x1')
})

// _NET_WM_STATE and WM_STATE of an X window, as xprop prints them.
async function windowState(id) {
  const { stdout } = await run('xprop', ['-id', id, '_NET_WM_STATE', 'WM_STATE'])
  return stdout
}

test('with no tray host, the close button set to minimize to tray sends the window to the task bar', async () => {
  const [id] = await h.waitFor('the toolbar window', async () => {
    const ids = await h.visibleWindows('Pavro New')
    return ids.length ? ids : undefined
  })
  assert.equal((await h.invoke(app.session, 'get_config')).value.preference.closeButtonBehavior, 'minimizeToTray')
  await h.clickOn(app.session, '.new-icon-btn--close')
  const state = await h.waitFor('the window iconified', async () => {
    const got = await windowState(id)
    return /Iconic/.test(got) ? got : undefined
  })
  // On the task bar, not skipped by it, and still mapped by the application (iconic, not
  // withdrawn): the desktop's window list brings it back.
  assert.doesNotMatch(state, /SKIP_TASKBAR/)
  assert.match(state, /_NET_WM_STATE_HIDDEN/)
  await run('xdotool', ['windowactivate', id]).catch(() => {})
  await h.waitFor('the window back', async () => (await h.visibleWindows('Pavro New')).includes(id))

  // What a find-and-click run asks of the window, so that windows it raises stay below the
  // toolbar and its stop button.
  for (const value of [true, false]) {
    assert.deepEqual(await h.invoke(app.session, 'plugin:window|set_always_on_top', { value }), { ok: true, value: null })
    await h.waitFor(`kept above: ${value}`, async () => /_NET_WM_STATE_ABOVE/.test(await windowState(id)) === value)
  }
})

test('Ctrl+Q typed on the window ends the application with status 0', async (t) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'pavro-e2e-desktop-'))
  const { child, stderr, exited } = h.spawnApp(dir)
  t.after(() => child.kill('SIGKILL'))
  // The second application's window: the one that is not the WebDriver one.
  const theirs = new Set(await h.visibleWindows('Pavro New'))
  const id = await h.waitFor('the second toolbar', async () => {
    for (const w of await h.visibleWindows('Pavro New')) if (!theirs.has(w)) return w
    return undefined
  }, 30000, 250)
  await h.waitFor('its page ready', async () => {
    await h.xdotool('windowactivate', '--sync', id).catch(() => {})
    return (await h.xdotool('getactivewindow').catch(() => '')) === id
  }, 20000, 500)
  let timer
  const timeout = new Promise((resolve) => (timer = setTimeout(() => resolve({ code: 'timeout' }), 20000)))
  // Pressed again until the application ends: the page may not listen for keys yet.
  const pressing = (async () => {
    for (let i = 0; i < 10; i += 1) {
      await h.xdotool('windowactivate', '--sync', id).catch(() => {})
      await h.xdotool('key', '--clearmodifiers', 'ctrl+q').catch(() => {})
      const ended = await Promise.race([exited, h.sleep(1500).then(() => null)])
      if (ended) return ended
    }
    return exited
  })()
  const ended = await Promise.race([pressing, timeout])
  clearTimeout(timer)
  assert.deepEqual(ended, { code: 0, signal: null }, stderr())
})
