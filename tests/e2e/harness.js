// What the end-to-end tests share: the build under test, a WebKitWebDriver service, the
// application started through it in automation mode, and small X helpers (xdotool).
//
// Environment (set by tests/e2e/run):
//   PAVRO_BUILD        the build tree (build/asan or build/release)
//   PAVRO_E2E_SHOTS    folder for screenshots
//   DISPLAY            a private X session (scripts/xvfb-session)
//   XDG_*              private per-user folders
import { spawn, execFile } from 'node:child_process'
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'
import { Capabilities, WebDriver } from 'selenium-webdriver'
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js'

const run = promisify(execFile)

export const build = path.resolve(process.env.PAVRO_BUILD ?? 'build/release')
export const appBinary = path.join(build, 'src/shell/pavro')
export const targetBinary = path.join(build, 'tests/x11/target/pavro_x11_target')
export const toolBinary = path.join(build, 'src/tools/pavro-tool')
export const shots = path.resolve(process.env.PAVRO_E2E_SHOTS ?? path.join(build, '..', 'e2e-screenshots'))

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Polls `probe` until it answers a truthy value; answers that value, or throws after `ms`
// (`what`, a text or a function that answers one, names what was waited for).
export async function waitFor(what, probe, ms = 15000, every = 100) {
  const end = Date.now() + ms
  for (;;) {
    let value
    try {
      value = await probe()
    } catch {
      value = undefined
    }
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`)
    await sleep(every)
  }
}

// Polls `probe` until its answer has stayed the same for `quietMs`; answers that value, or
// throws after `ms`. For things that come in a stream (clicks landing) and are to end.
export async function steady(what, probe, quietMs = 400, ms = 20000) {
  const end = Date.now() + ms
  let value = await probe()
  let since = Date.now()
  for (;;) {
    await sleep(25)
    const now = await probe()
    if (now !== value) {
      value = now
      since = Date.now()
    } else if (Date.now() - since >= quietMs) {
      return value
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} to settle`)
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

// Starts WebKitWebDriver on a free loopback port; answers {url, pid, stop}. The application
// it starts inherits its environment, laid over by `env` (GDK_SCALE, XDG_* folders...).
export async function startDriver({ env = {} } = {}) {
  const port = await freePort()
  const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, ...env },
  })
  const url = `http://127.0.0.1:${port}`
  await waitFor('WebKitWebDriver', async () => (await fetch(`${url}/status`)).ok, 10000)
  return {
    url,
    pid: child.pid,
    stop: async () => {
      if (child.exitCode !== null) return
      child.kill('SIGTERM')
      await new Promise((resolve) => child.once('exit', resolve))
    },
  }
}

// Moves the pointer to (`x`, `y`) and waits until the X server has it there.
export async function pointerAt(x, y) {
  await xdotool('mousemove', String(x), String(y))
  await waitFor(`the pointer at ${x},${y}`, async () => (await xdotool('getmouselocation')).startsWith(`x:${x} y:${y} `))
}

// Starts the test target window (`title`, geometry "WxH+X+Y", more of its options in `extra`,
// such as "--times") with its log in a new temporary folder and waits until it is up. Answers
// {log, lines(), presses(), stop()}: the log file, its lines, the button presses among them,
// and a stop that ends the window and removes the folder.
export async function startTarget(title, geometry, extra = []) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'pavro-e2e-target-'))
  const log = path.join(dir, 'target.log')
  const child = spawn(targetBinary, ['--title', title, '--geometry', geometry, '--log', log, ...extra], { stdio: 'ignore' })
  const lines = () => readFileSync(log, 'utf8').split('\n')
  const target = {
    log,
    lines,
    presses: () => lines().filter((line) => line.startsWith('button_press')),
    stop: () => {
      child.kill()
      rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 })
    },
  }
  try {
    await waitFor(`the target window "${title}"`, () => lines().some((line) => line.includes('ready')))
  } catch (error) {
    target.stop()
    throw error
  }
  return target
}

// Removes a folder a test made for an application that has ended. A web process can outlive
// the application for a while and still write its caches there, so a folder that will not
// empty is tried again for a few seconds and then left to the run's own scratch removal.
export async function removeFolder(dir, ms = 10000) {
  const end = Date.now() + ms
  for (;;) {
    try {
      rmSync(dir, { recursive: true, force: true })
      return
    } catch (error) {
      if (Date.now() > end) {
        console.log(`left ${dir} behind: ${error.message}`)
        return
      }
      await sleep(250)
    }
  }
}

// Starts the application on its own (not through WebDriver, so its exit is seen), with private
// per-user folders under `dir` and `env` laid over. Answers {child, stderr(), exited}: the
// process, what it has printed on stderr so far, and a promise of its {code, signal}.
export function spawnApp(dir, env = {}) {
  const child = spawn(appBinary, [], {
    env: {
      ...process.env,
      XDG_CONFIG_HOME: `${dir}/config`,
      XDG_DATA_HOME: `${dir}/data`,
      XDG_STATE_HOME: `${dir}/state`,
      XDG_CACHE_HOME: `${dir}/cache`,
      ...env,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  })
  let stderr = ''
  child.stderr.on('data', (chunk) => (stderr += chunk))
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })))
  return { child, stderr: () => stderr, exited }
}

// Starts WebKitWebDriver and the application (startDriver, then startApp) and answers
// {driver, session, quit}; quit ends the session and the driver, whatever state they are in.
export async function launch({ env, binary, pointer } = {}) {
  const driver = await startDriver({ env })
  let session
  try {
    session = await startApp(driver.url, { binary, pointer })
  } catch (error) {
    await driver.stop()
    throw error
  }
  return {
    driver,
    session,
    quit: async () => {
      await session.quit().catch(() => {})
      await driver.stop()
    },
  }
}

// Starts the application through the service: answers a WebDriver session whose current
// window is the page of `new`. `binary` may name a wrapper that runs the application (one
// that records its exit status, say) in place of the application itself. The pointer is put at
// `pointer` first (the middle of the left, primary monitor unless given): the application
// centres its window on the monitor that holds the pointer.
export async function startApp(driverUrl, { binary = appBinary, pointer = [960, 540] } = {}) {
  await xdotool('mousemove', String(pointer[0]), String(pointer[1]))
  const caps = new Capabilities()
  caps.set('webkitgtk:browserOptions', { binary, args: ['--automation'] })
  const executor = new Executor(new HttpClient(driverUrl))
  const session = await WebDriver.createSession(executor, caps)
  await session.manage().setTimeouts({ script: 10000 })
  await switchToPage(session, '/new.html')
  await waitFor('the page of new', () => session.executeScript('return !!window.webkit?.messageHandlers?.pavro && document.readyState === "complete"'))
  return session
}

// Makes the view whose address ends with `suffix` (ignoring its fragment) the current one.
export async function switchToPage(session, suffix) {
  return waitFor(`a view on ${suffix}`, async () => {
    for (const handle of await session.getAllWindowHandles()) {
      await session.switchTo().window(handle)
      const url = new URL(await session.getCurrentUrl())
      if (url.pathname.endsWith(suffix)) return handle
    }
    return undefined
  })
}

// Calls a back-end command from the current page; answers {ok, value}.
export async function invoke(session, cmd, args = {}) {
  return session.executeAsyncScript(
    `const [cmd, args, done] = arguments
     window.webkit.messageHandlers.pavro.postMessage(JSON.stringify({ cmd, args }))
       .then((text) => done({ ok: text[0] === '1', value: JSON.parse(text.slice(1)) }),
             (error) => done({ ok: false, value: 'rejected: ' + error }))`,
    cmd,
    args,
  )
}

// The text of the first element on the current page that matches `selector`, its white space
// folded; null when there is none.
export function textOf(session, selector) {
  return session.executeScript(
    `return document.querySelector(${JSON.stringify(selector)})?.textContent.replace(/\\s+/g, ' ').trim() ?? null`,
  )
}

// The texts of every element on the current page that matches `selector`, white space folded.
export function textsOf(session, selector) {
  return session.executeScript(
    `return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent.replace(/\\s+/g, ' ').trim())`,
  )
}

// Keeps the text of every toast the current page shows from now on, forgetting those seen
// before: a toast goes after three seconds, sooner than a look from here may come on a loaded
// machine.
export function keepMessages(session) {
  return session.executeScript(`
    if (!window.__messages) {
      window.__messages = { list: [], of: new Map() }
      const take = () => {
        for (const el of document.querySelectorAll('.n-message')) {
          const text = el.textContent.replace(/\\s+/g, ' ').trim()
          const kept = window.__messages.of.get(el)
          if (kept) kept.text = text
          else {
            const entry = { text }
            window.__messages.of.set(el, entry)
            window.__messages.list.push(entry)
          }
        }
      }
      new MutationObserver(take).observe(document.body, { childList: true, subtree: true, characterData: true })
    }
    window.__messages.list = []`)
}

// Waits until a toast whose text matches `pattern` has shown since keepMessages; answers its
// text.
export function messageShown(session, pattern, what, ms = 15000) {
  return waitFor(what, async () => {
    const texts = await session.executeScript('return window.__messages.list.map((m) => m.text)')
    return texts.find((text) => pattern.test(text))
  }, ms)
}

// Clicks the first element on the current page that matches `selector`.
export function clickOn(session, selector) {
  return session.executeScript(`document.querySelector(${JSON.stringify(selector)}).click()`)
}

// Waits until the toolbar's main button is drawn; answers its label.
export function toolbarLabel(session) {
  return waitFor('the toolbar', () =>
    session.executeScript('return document.querySelector(".new-primary-btn")?.textContent.trim() || ""'),
  )
}

// Resolves once the current page has drawn two more frames, so a screenshot shows its latest
// state.
export async function painted(session) {
  try {
    await session.executeAsyncScript(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))',
    )
  } catch (error) {
    // A page that is not shown draws no frames: say so.
    const state = await session.executeScript('return `visibility ${document.visibilityState}, focus ${document.hasFocus()}, ${innerWidth}x${innerHeight}`').catch(() => 'unknown')
    error.message = `no frame drawn (${state}): ${error.message}`
    throw error
  }
}

// Resolves once the current page has come to rest: it is shown (a window not yet mapped draws
// no frames), no transition or finite animation is running, and the window (which follows the page's size) has kept the same inner size for
// `quiet` probes in a row. Then two more frames are drawn, so a screenshot or a measurement
// sees the final state.
export async function settled(session, { quiet = 3, ms = 15000 } = {}) {
  let last = ''
  let same = 0
  await waitFor(() => `the page to come to rest (last seen: ${last})`, async () => {
    const state = await session.executeScript(`
      const moving = document.getAnimations().filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity)
      return moving.length + ' ' + window.innerWidth + 'x' + window.innerHeight + ' ' + document.visibilityState`)
    same = state === last && state.startsWith('0 ') && state.endsWith(' visible') ? same + 1 : 0
    last = state
    return same >= quiet - 1
  }, ms, 80)
  await painted(session)
}

// Runs `script` on the current page (it may be empty; `args` are its arguments), then loads the
// page again, and resolves once the new page is ready to talk to the back end. The old page is
// marked first, so it is never taken for the new one.
export async function reloadPage(session, script = '', ...args) {
  await session.executeScript(`window.__pavroOldPage = true\n${script}\nlocation.reload()`, ...args)
  await waitFor('the page loaded again', () =>
    session.executeScript('return !window.__pavroOldPage && !!window.webkit?.messageHandlers?.pavro && document.readyState === "complete"'))
}

export async function screenshot(session, name) {
  mkdirSync(shots, { recursive: true })
  writeFileSync(path.join(shots, `${name}.png`), await session.takeScreenshot(), 'base64')
}

// A picture of the whole primary monitor as the X server shows it (a page screenshot leaves
// out what is being animated), taken with pavro-tool's read_screen.
export async function screenGrab(name) {
  const { stdout } = await run(toolBinary, ['--no-trace', '--window', '{"exe":""}', 'read_screen', '{}'])
  const answer = JSON.parse(stdout)
  if (!answer.success) throw new Error(`read_screen failed: ${answer.error_code}`)
  mkdirSync(shots, { recursive: true })
  copyFileSync(answer.data.image_ref, path.join(shots, `${name}.png`))
}

export async function xdotool(...args) {
  const { stdout } = await run('xdotool', args)
  return stdout.trim()
}

// Ids of the mapped top-level windows titled exactly `title`.
// xdotool answers 1 both when nothing matches and when a window went away while it walked
// the tree (an X error, said on stderr): the second is asked again, not taken for "none".
export async function visibleWindows(title) {
  for (let attempt = 1; ; attempt++) {
    try {
      const out = await xdotool('search', '--onlyvisible', '--name', `^${title}$`)
      return out ? out.split('\n') : []
    } catch (error) {
      if (error.code === 1 && !String(error.stderr ?? '').trim()) return []
      if (attempt >= 5) throw error
    }
  }
}

// {x, y, width, height} of an X window, its position relative to the root. (xdotool's own
// answer counts a managed window's offset inside its frame twice.)
export async function geometry(id) {
  const { stdout } = await run('xwininfo', ['-id', id])
  const field = (name) => Number(stdout.match(new RegExp(`${name}:\\s*(-?\\d+)`))?.[1])
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') }
}

// A private session bus (dbus-daemon) in `dir`: answers {address, stop}.
export async function startBus(dir) {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:path=${dir}/bus`], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  let out = ''
  bus.stdout.on('data', (chunk) => (out += chunk))
  const address = await waitFor('the session bus', () => out.split('\n')[0] || undefined, 5000)
  return { address, stop: () => bus.kill() }
}

export async function gdbus(address, ...args) {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }
  const { stdout } = await run('gdbus', ['call', '--session', '--timeout', '3', ...args], { env })
  return stdout.trim()
}

// The tray icon's menu as it is published on the bus (dbusmenu), the way a panel's tray
// reads and clicks it.
export const trayMenuPath = '/org/ayatana/NotificationItem/main_tray/Menu'

// The bus name of `pid`'s connection (any connection when `pid` is null) that publishes the
// tray menu, with the menu's layout.
export async function trayMenuOwner(address, pid = null) {
  const names = (await gdbus(address, '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.ListNames')).match(/:\d+\.\d+/g) ?? []
  for (const name of names) {
    const owner = await gdbus(address, '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name).catch(() => '')
    if (pid !== null && !owner.includes(`${pid},`)) continue
    const layout = await gdbus(address, '--dest', name, '--object-path', trayMenuPath,
      '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]').catch(() => '')
    if (layout) return { name, layout }
  }
  return undefined
}

// Clicks the tray menu item labelled `label` over the bus.
export async function clickTrayItem(address, owner, label) {
  const escaped = label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
  const item = owner.layout.match(new RegExp(`\\((\\d+), \\{[^}]*'label': <'${escaped}'>`))
  if (!item) throw new Error(`no item ${label} in ${owner.layout}`)
  await gdbus(address, '--dest', owner.name, '--object-path', trayMenuPath, '--method', 'com.canonical.dbusmenu.Event', '--',
    item[1], 'clicked', '<int32 0>', '0')
}

// Process ids under `pid` (children, their children...) whose name passes `match`.
export function descendantsWhere(pid, match) {
  const parent = new Map()
  const names = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close))
      parent.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]))
    } catch {
      // gone meanwhile
    }
  }
  const under = (p) => {
    for (let up = parent.get(p); up; up = parent.get(up)) if (up === pid) return true
    return false
  }
  return [...names].filter(([p, n]) => match(n) && under(p)).map(([p]) => p)
}

export const descendantsNamed = (pid, name) => descendantsWhere(pid, (n) => n === name)

// Whether process `pid` still runs (a zombie counts as ended).
export function alive(pid) {
  try {
    return !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'))
  } catch {
    return false
  }
}
