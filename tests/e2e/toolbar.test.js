// The toolbar of the main window in the real application: starting and stopping auto-click
// from its button (clicks reach a test window) and from the start/stop hotkey (no resize), a
// run the back end ends returns it to idle, the language and the theme, and the window's
// width. Saves screenshots of the toolbar and reports the page's size and start-up time.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { brotliCompressSync, constants as zlib } from 'node:zlib'
import { after, before, test } from 'node:test'
import * as h from './harness.js'

let app
let target

before(async () => {
  // Below the toolbar (which sits about 300 px down the left monitor), clear of it.
  target = await h.startTarget('E2E Click Target', '400x300+200+600')
  app = await h.launch()
  await toolbarReady()
})

after(async () => {
  await app?.quit()
  target?.stop()
})

const presses = () => target.presses()

async function toolbarReady() {
  await h.switchToPage(app.session, '/new.html')
  return h.toolbarLabel(app.session)
}

// Records the names of the commands the page sends from now on, and the frame each native
// resize was asked in.
async function recordCommands() {
  await app.session.executeScript(`
    const host = window.webkit.messageHandlers.pavro
    if (!window.__e2e) {
      window.__e2e = { calls: [], resizes: [], frame: 0 }
      const tick = () => { window.__e2e.frame++; requestAnimationFrame(tick) }
      requestAnimationFrame(tick)
      const post = host.postMessage.bind(host)
      host.postMessage = (message) => {
        const { cmd, args } = JSON.parse(message)
        window.__e2e.calls.push({ cmd, args })
        if (cmd === 'plugin:window|set_size') window.__e2e.resizes.push({ frame: window.__e2e.frame, at: performance.now(), ...args })
        return post(message)
      }
    }
    window.__e2e.calls = []
  `)
}

const calls = () => app.session.executeScript('return window.__e2e.calls')
const text = (selector) => h.textOf(app.session, selector)
const click = (selector) => h.clickOn(app.session, selector)

async function innerWidth() {
  const answer = await h.invoke(app.session, 'plugin:window|inner_size')
  const scale = (await h.invoke(app.session, 'plugin:window|scale_factor')).value || 1
  return answer.value.width / scale
}

async function shot(name) {
  await h.settled(app.session)
  // The page has been laid out again for the window's latest width (just after start the
  // window can already be narrower than the page drawn for its first width).
  await h.waitFor('the page at the window width', async () =>
    Math.round(await innerWidth()) === (await app.session.executeScript('return window.innerWidth')))
  await h.painted(app.session)
  await h.screenshot(app.session, name)
}

async function waitText(selector, pattern, what) {
  return h.waitFor(what, async () => {
    const shown = await text(selector)
    return shown && pattern.test(shown) ? shown : undefined
  }, 10000)
}

test('Start runs auto-click at the pointer and Stop ends it; the status line follows', async () => {
  await h.xdotool('mousemove', '400', '750')
  await recordCommands()
  assert.equal(await text('.new-primary-btn'), 'Start')
  await shot('toolbar-idle-light-en')

  await click('.new-primary-btn')
  await waitText('.new-primary-btn', /^Stop$/, 'the button to read Stop')
  const sent = (await calls()).map((c) => c.cmd).filter((cmd) => !cmd.startsWith('plugin:'))
  const order = ['stop_runtime_task', 'set_target_spec', 'start_click_unlimited']
  assert.deepEqual(sent.filter((cmd) => order.includes(cmd)), order, `commands: ${sent.join(', ')}`)
  assert.equal((await calls()).find((c) => c.cmd === 'set_target_spec').args.spec, 'None')
  assert.match(await text('.new-status'), /Running.*Press.*F8.*to stop/)

  await h.waitFor('clicks on the target window', () => presses().length >= 3, 10000)
  await shot('toolbar-running-light-en')

  await click('.new-primary-btn')
  await waitText('.new-primary-btn', /^Start$/, 'the button to read Start again')
  assert.ok((await calls()).some((c) => c.cmd === 'stop_click'))
  assert.match(await text('.new-status'), /Params.*Move cursor to target.*Press.*F8/)
  // No more clicks once stopped: the last ones on their way have landed, and then none for a
  // while (the length of that look is the check itself).
  const settled = await h.steady('the clicks to end', () => presses().length)
  await h.sleep(700) // the look for a click that should not come
  assert.equal(presses().length, settled, 'clicks went on after Stop')
})

test('a run the back end ends returns the toolbar to idle', async () => {
  await h.xdotool('mousemove', '400', '750')
  await click('.new-primary-btn')
  await waitText('.new-primary-btn', /^Stop$/, 'the run to start')
  // The start/stop hotkey's run has no time limit; the back end ends it with the panic stop,
  // as it would at a maximum duration, without the page asking.
  assert.equal((await h.invoke(app.session, 'stop_panic')).ok, true)
  await waitText('.new-primary-btn', /^Start$/, 'the toolbar to return to idle')
  assert.match(await text('.new-status'), /Move cursor to target/)
})

test('the start/stop hotkey changes the toolbar between idle and running without resizing the window', async () => {
  // Past the hint the first start shows below the toolbar: the window is back at its height.
  await h.waitFor('the toolbar alone', async () => (await h.invoke(app.session, 'plugin:window|inner_size')).value.height === 106, 10000)
  await recordCommands()
  await h.settled(app.session)
  const resizesBefore = await app.session.executeScript('return window.__e2e.resizes.length')
  const width = await innerWidth()
  await h.xdotool('mousemove', '400', '750')
  const pressed = presses().length
  await h.xdotool('key', 'F8')
  await waitText('.new-primary-btn', /^Stop$/, 'the run to start')
  await h.waitFor('clicks on the target window', () => presses().length >= pressed + 3, 10000)
  await h.settled(app.session)
  await h.xdotool('key', 'F8')
  await waitText('.new-primary-btn', /^Start$/, 'the run to stop')
  await h.settled(app.session)
  // A resize lays out and repaints the whole page and the window: a run's start and stop are
  // a change of look alone.
  const resizes = await app.session.executeScript(`return window.__e2e.resizes.slice(${resizesBefore})`)
  assert.deepEqual(resizes, [], `the window (${width} wide) was resized`)
})

test('the window stays between 620 and 680 wide, one resize per frame at most', async () => {
  await recordCommands()
  const widths = [await innerWidth()]
  await click('.new-skill-button')
  await h.waitFor('the palette', () => app.session.executeScript('return !!document.querySelector(".new-skill-popover")'))
  const expandedHeight = await h
    .waitFor('the window to grow for the palette', async () => {
      const height = (await h.invoke(app.session, 'plugin:window|inner_size')).value.height
      return height > 106 ? height : undefined
    }, 5000)
    .catch(() => 106)
  widths.push(await innerWidth())
  await shot('toolbar-palette-light-en')
  for (const skill of ['record', 'find-click', 'auto-click']) {
    await click(`.new-skill-item[data-skill="${skill}"]`)
    await h.settled(app.session)
    widths.push(await innerWidth())
    if (skill !== 'auto-click') await click('.new-skill-button')
  }
  await h.settled(app.session)
  widths.push(await innerWidth())
  for (const w of widths) assert.ok(w >= 620 && w <= 680, `width ${w} outside 620-680 (${widths.join(', ')})`)
  const state = await app.session.executeScript(
    'return JSON.stringify({ root: document.getElementById("new-root").className, resizes: window.__e2e.resizes, frame: window.__e2e.frame, focus: document.hasFocus(), hidden: document.hidden })',
  )
  assert.ok(expandedHeight > 106, `the window did not grow for the palette: ${state}`)
  await h.waitFor('the window to collapse to the toolbar again', async () =>
    (await h.invoke(app.session, 'plugin:window|inner_size')).value.height === 106, 5000)

  // The engine may hold animation frames back for a covered window; a frame is then at
  // least the 16 ms of a 60 Hz display, so two resizes closer than 10 ms share one frame.
  const resizes = await app.session.executeScript('return window.__e2e.resizes')
  const gaps = resizes.slice(1).map((r, i) => r.at - resizes[i].at)
  console.log(
    `# native resizes: ${resizes.length}, closest ${Math.round(Math.min(...gaps))} ms apart; widths ${widths.join(', ')}`,
  )
  assert.ok(gaps.every((gap) => gap >= 10), `two resizes in one frame: ${JSON.stringify(resizes)}`)
})

test('Chinese and the dark look, from the settings', async () => {
  for (const [lang, theme] of [['zh-CN', 'light'], ['en-US', 'dark'], ['zh-CN', 'dark']]) {
    const set = await h.invoke(app.session, 'set_config', { preference: { language: lang, theme } })
    assert.equal(set.ok, true, JSON.stringify(set.value))
    await h.reloadPage(app.session)
    const label = await toolbarReady()
    await h.waitFor('the settings applied', async () =>
      (await app.session.executeScript('return document.documentElement.lang')) === lang &&
      (await app.session.executeScript(`return document.getElementById("new-root").classList.contains("theme-${theme}")`)),
    )
    const start = lang === 'zh-CN' ? /^开始$/ : /^Start$/
    await waitText('.new-primary-btn', start, `the ${lang} button`)
    if (lang === 'zh-CN') {
      assert.equal(await text('.new-skill-name'), '自动点击')
      assert.match(await text('.new-status'), /参数.*移动光标到目标位置.*按下.*F8/)
    }
    const width = await innerWidth()
    assert.ok(width >= 620 && width <= 680, `width ${width}`)
    void label
    const tag = `${theme}-${lang === 'zh-CN' ? 'zh' : 'en'}`
    await shot(`toolbar-idle-${tag}`)

    await h.xdotool('mousemove', '400', '750')
    await click('.new-primary-btn')
    await waitText('.new-primary-btn', lang === 'zh-CN' ? /^停止$/ : /^Stop$/, 'the run to start')
    if (lang === 'zh-CN') assert.match(await text('.new-status'), /运行中.*按下.*F8.*停止/)
    await shot(`toolbar-running-${tag}`)
    await click('.new-primary-btn')
    await waitText('.new-primary-btn', start, 'the run to stop')
  }
  await h.invoke(app.session, 'set_config', { preference: { language: 'en-US', theme: 'light' } })
})

test('reports the page size and the time to an interactive toolbar', async () => {
  await h.reloadPage(app.session)
  await toolbarReady()
  const ready = await h.waitFor('the ready mark', () =>
    app.session.executeScript(
      'const m = performance.getEntriesByName("pavro-toolbar-ready")[0]; return m ? Math.round(m.startTime) : 0',
    ),
  )
  // The scripts and style sheets the page loaded, as the build wrote them.
  const urls = await app.session.executeScript(
    'return [...document.querySelectorAll("script[src], link[rel=stylesheet], link[rel=modulepreload]")].map((e) => e.src || e.href)',
  )
  const dist = path.join(h.build, 'ui/dist')
  let bytes = 0
  let compressed = 0
  for (const url of new Set(urls)) {
    const data = readFileSync(path.join(dist, new URL(url).pathname))
    bytes += data.length
    compressed += brotliCompressSync(data, { params: { [zlib.BROTLI_PARAM_QUALITY]: 11 } }).length
  }
  console.log(
    `# main page script + style: ${urls.length} files, ${bytes} bytes, ${compressed} bytes brotli; ` +
      `toolbar interactive ${ready} ms after navigation`,
  )
  assert.ok(ready > 0 && compressed > 0)
})
