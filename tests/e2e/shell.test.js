// The shell in the real application, driven through WebKitWebDriver: the main window's
// placement, a command round trip from a page, the overlay's allow-list and click-through,
// and the hand-off of a second start.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { after, before, test } from 'node:test'
import * as h from './harness.js'

// scripts/xvfb-app.session: one 3840 x 1080 screen, the left 1920 x 1080 monitor primary.
const monitor = { x: 0, y: 0, width: 1920, height: 1080 }
const size = { width: 680, height: 106 }

let app

before(async () => {
  app = await h.launch()
})

after(async () => {
  await app?.quit()
})

async function onScreen(title) {
  return h.waitFor(`a visible window "${title}"`, async () => (await h.visibleWindows(title))[0])
}

test('new shows at its size, centred across its monitor and three tenths down', async () => {
  const id = await onScreen('Pavro New')
  // Placed at its declared size; the page then fits the width to the toolbar (620 to 680),
  // keeping the left edge.
  const want = {
    x: monitor.x + (monitor.width - size.width) / 2,
    y: monitor.y + Math.trunc(((monitor.height - size.height) * 3) / 10),
    height: size.height,
  }
  const fits = (g) => g.x === want.x && g.y === want.y && g.height === want.height && g.width >= 620 && g.width <= 680
  // The window manager may still be placing it when it first maps.
  // The page may still fit the width to what the toolbar shows: wait until the window's size
  // and the size the page was told agree, then check the place.
  let g
  let inner
  await h
    .waitFor('new at its place with the inner size agreeing', async () => {
      g = await h.geometry(id)
      inner = await h.invoke(app.session, 'plugin:window|inner_size')
      return fits(g) && inner.ok && inner.value.width === g.width && inner.value.height === g.height
    }, 10000)
    .catch(() => {})
  assert.ok(fits(g), `new at ${JSON.stringify(g)}, wanted ${JSON.stringify(want)} 620-680 wide`)
  assert.deepEqual(inner?.value, { width: g.width, height: g.height }, 'the inner size agrees with the window')
  // The page's script ran and its style sheet applies (served with its type).
  const page = await app.session.executeScript(
    'return [document.querySelector(".new-toolbar") !== null, getComputedStyle(document.body).marginTop]',
  )
  assert.deepEqual(page, [true, '0px'])
  await h.screenshot(app.session, 'new')
})

test('the idle application maps neither OpenCV nor the image matcher', async () => {
  await onScreen('Pavro New')
  const [pid] = h.descendantsNamed(app.driver.pid, 'pavro')
  assert.ok(pid, 'the application process')
  // Only a run that matches an image opens the matcher module, and OpenCV with it.
  const maps = readFileSync(`/proc/${pid}/maps`, 'utf8')
  const loaded = [...new Set(maps.match(/\S*(libopencv|libpavro-matcher)\S*/g) ?? [])]
  assert.deepEqual(loaded, [])
})

test('a page command goes to the back end and its answer comes back', async () => {
  await h.switchToPage(app.session, '/new.html')
  assert.deepEqual(await h.invoke(app.session, 'get_status'), {
    ok: true,
    value: { status: 'Idle', reason: null },
  })
  // The page's own bridge works: the toolbar drew itself from the back end's answers.
  const shown = await h.waitFor('the toolbar on the page', async () => {
    const text = await app.session.executeScript('return document.querySelector(".new-primary-btn")?.textContent.trim()')
    return text === 'Start' ? text : undefined
  })
  assert.equal(shown, 'Start')
  // The per-user data folder, under which the page finds template files.
  const data = await h.invoke(app.session, 'plugin:path|app_data_dir')
  assert.equal(data.ok, true)
  assert.ok(data.value.startsWith(process.env.XDG_DATA_HOME + '/'), data.value)
  // Argument errors and unknown commands come back as the page's errors.
  const bad = await h.invoke(app.session, 'set_auto_update_enabled', { enabled: 'yes' })
  assert.equal(bad.ok, false)
  assert.match(bad.value, /^invalid args `enabled` for command `set_auto_update_enabled`: /)
  assert.deepEqual(await h.invoke(app.session, 'no_such_command'), {
    ok: false,
    value: 'Command no_such_command not found',
  })
})

test('the overlay page may call its own commands and is refused the others', async () => {
  // Its page is loaded when a capture first opens.
  assert.deepEqual(await h.invoke(app.session, 'show_fx_capture_overlay'), { ok: true, value: null })
  assert.deepEqual(await h.invoke(app.session, 'hide_fx_capture_overlay'), { ok: true, value: null })
  await h.switchToPage(app.session, '/index.html')
  try {
    assert.equal((await h.invoke(app.session, 'get_status')).ok, true)
    for (const cmd of ['exit_app', 'list_strategies', 'minimize_to_tray']) {
      assert.deepEqual(await h.invoke(app.session, cmd), {
        ok: false,
        value: `command ${cmd} is not allowed from window fx_overlay`,
      })
    }
    // The host serves only its own window commands; any other "plugin:" name is refused.
    assert.deepEqual(await h.invoke(app.session, 'plugin:window|set_title', { title: 'x' }), {
      ok: false,
      value: 'command plugin:window|set_title not allowed',
    })
  } finally {
    await h.switchToPage(app.session, '/new.html')
  }
})

// The id of the overlay's X window when it is mapped over the whole screen (both monitors).
async function overlayShown() {
  const ids = (await h.xdotool('search', '--onlyvisible', '--class', 'pavro').catch(() => '')).split('\n')
  for (const id of ids.filter(Boolean)) {
    const g = await h.geometry(id)
    if (g.x === 0 && g.y === 0 && g.width === 2 * monitor.width && g.height === monitor.height) return id
  }
  return undefined
}
const overlayWindow = () => h.waitFor('the overlay on screen', overlayShown)

test('the overlay takes clicks only while capturing; otherwise they reach the window below', async (t) => {
  const target = await h.startTarget('E2E Below', '400x300+200+500')
  t.after(() => target.stop())
  await onScreen('E2E Below')
  const presses = () => target.presses()

  // Interactive: the overlay lies over the target and takes the click itself.
  assert.deepEqual(await h.invoke(app.session, 'show_fx_capture_overlay'), { ok: true, value: null })
  await overlayWindow()
  await h.xdotool('mousemove', '400', '650', 'click', '1')
  await h.switchToPage(app.session, '/index.html')
  await h.screenshot(app.session, 'overlay-capturing')
  await h.switchToPage(app.session, '/new.html')

  // Click-through again and hidden: the same click reaches the target.
  assert.deepEqual(await h.invoke(app.session, 'hide_fx_capture_overlay'), { ok: true, value: null })
  await h.waitFor('the overlay hidden', async () => (await overlayShown()) === undefined)
  await h.xdotool('mousemove', '400', '650', 'click', '1')
  const seen = await h.waitFor('the click on the target', () => presses()[0], 5000)
  assert.match(seen, /root_x=400 root_y=650/)
  // The target takes its clicks in order: had the first one come through, it would be logged
  // before this one.
  assert.equal(presses().length, 1, 'the interactive overlay let a click through')
})

test('a second start hands off to the first, which shows new again', async () => {
  await h.switchToPage(app.session, '/new.html')
  assert.deepEqual(await h.invoke(app.session, 'minimize_to_tray'), { ok: true, value: null })
  await h.waitFor('new hidden', async () => (await h.visibleWindows('Pavro New')).length === 0)

  const second = spawn(h.appBinary, [], { stdio: ['ignore', 'ignore', 'pipe'] })
  let stderr = ''
  second.stderr.on('data', (chunk) => (stderr += chunk))
  const code = await new Promise((resolve) => second.once('exit', resolve))
  assert.equal(code, 0, stderr)
  await onScreen('Pavro New')
  await h.screenshot(app.session, 'new-handed-off')
})
