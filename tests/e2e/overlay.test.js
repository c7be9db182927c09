// The overlay page in the real application: a drag on the capture overlay is submitted as the
// physical screen rectangle at either scale, and clicks of an auto-click run draw ripples
// where they land. Each session starts with its own settings (language) and GDK_SCALE.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import * as h from './harness.js'

const sessions = [
  {
    name: 'zh',
    scale: 2,
    language: 'zh-CN',
    hint: '拖拽选择目标|Esc 取消',
    // Dragged up and to the left: the same rectangle as the other way round.
    from: [700, 500],
    to: [400, 300],
  },
  {
    name: 'en',
    scale: 1,
    language: 'en-US',
    hint: 'Drag to select target|Esc to cancel',
    from: [400, 300],
    to: [700, 500],
  },
]
// In physical screen pixels, whatever the scale.
const expectedRect = { x: 400, y: 300, w: 300, h: 200 }

// Records the events that reach the current page, by name, in window.__seen.
async function recordEvents(session, names) {
  await session.executeScript(
    `const names = arguments[0]
     if (window.__seen) return
     window.__seen = Object.fromEntries(names.map((n) => [n, []]))
     const deliver = window.__PAVRO__.event
     window.__PAVRO__.event = (name, payload) => {
       window.__seen[name]?.push({ payload, at: Date.now() })
       return deliver(name, payload)
     }`,
    names,
  )
}

const seen = (session, name) => session.executeScript('return window.__seen[arguments[0]]', name)

for (const c of sessions) {
  describe(`overlay at GDK_SCALE=${c.scale} in ${c.language}`, () => {
    let driver
    let session
    let dir
    let target
    let targetLog

    before(async () => {
      dir = mkdtempSync(path.join(os.tmpdir(), 'pavro-e2e-overlay-'))
      const config = path.join(dir, 'config')
      mkdirSync(path.join(config, 'pavro'), { recursive: true })
      writeFileSync(
        path.join(config, 'pavro', 'config.json'),
        JSON.stringify({
          // Auto-click at the 20 ms floor.
          behavior: { intervalMs: 20, strategy: { id: 'fixed_interval', params: { intervalMs: 20 } } },
          preference: { language: c.language },
        }),
      )
      // A window under the selection, so the snapshot shows something.
      targetLog = path.join(dir, 'target.log')
      target = spawn(h.targetBinary, ['--title', 'E2E Overlay', '--geometry', '360x260+420+320', '--log', targetLog], {
        stdio: 'ignore',
      })
      await h.waitFor('the target window', () => readFileSync(targetLog, 'utf8').includes('ready'))
      driver = await h.startDriver({ env: { GDK_SCALE: String(c.scale), XDG_CONFIG_HOME: config } })
      session = await h.startApp(driver.url)
      await recordEvents(session, ['fx-capture-rect', 'fx-capture-cancel', 'click_fx'])
    })

    after(async () => {
      await session?.quit().catch(() => {})
      await driver?.stop()
      target?.kill()
      rmSync(dir, { recursive: true, force: true })
    })

    test('a drag submits the physical rectangle with the snapshot', async () => {
      await h.switchToPage(session, '/new.html')
      assert.deepEqual(await h.invoke(session, 'show_fx_capture_overlay'), { ok: true, value: null })
      await h.switchToPage(session, '/index.html')
      const page = await h.waitFor('the capture surface with its snapshot', () =>
        session.executeScript(
          `const s = document.querySelector('.fx-capture-overlay')
           return s && s.style.backgroundImage
             ? { hint: s.querySelector('.fx-capture-hint').textContent,
                 through: document.getElementById('app').style.pointerEvents,
                 physical: [innerWidth * devicePixelRatio, innerHeight * devicePixelRatio] }
             : null`,
        ),
      )
      // The page covers exactly the primary monitor.
      assert.deepEqual(page, { hint: c.hint, through: 'auto', physical: [1920, 1080] })

      const [x0, y0] = c.from
      const [x1, y1] = c.to
      const want = `${300 / c.scale} x ${200 / c.scale}`
      await h.xdotool('mousemove', String(x0), String(y0), 'mousedown', '1')
      try {
        await h.xdotool('mousemove', String((x0 + x1) / 2), String((y0 + y1) / 2))
        await h.xdotool('mousemove', String(x1), String(y1))
        // The size label reads the selection in page pixels.
        await h.waitFor(`the size label ${want}`, async () =>
          (await session.executeScript(`return document.querySelector('.fx-capture-size')?.textContent.trim()`)) === want,
        )
        await h.painted(session)
        await h.screenshot(session, `overlay-capture-${c.name}`)
      } finally {
        await h.xdotool('mouseup', '1')
      }

      await h.switchToPage(session, '/new.html')
      const [rect] = await h.waitFor('fx-capture-rect on the main page', async () => {
        const list = await seen(session, 'fx-capture-rect')
        return list.length ? list : undefined
      })
      const { imageRef, ...box } = rect.payload
      assert.deepEqual(box, expectedRect)
      assert.match(imageRef, /\.png$/)
      // Closed again: the surface is gone and pointer events pass through.
      await h.switchToPage(session, '/index.html')
      await h.waitFor('the capture closed', () =>
        session.executeScript(
          `return !document.querySelector('.fx-capture-overlay') && document.getElementById('app').style.pointerEvents === 'none'`,
        ),
      )
    })

    test('Escape cancels a capture without a rectangle', async () => {
      await h.switchToPage(session, '/new.html')
      assert.deepEqual(await h.invoke(session, 'show_fx_capture_overlay'), { ok: true, value: null })
      await h.switchToPage(session, '/index.html')
      await h.waitFor('the capture surface', () =>
        session.executeScript(`return !!document.querySelector('.fx-capture-overlay')`),
      )
      await h.xdotool('mousemove', '100', '100', 'mousedown', '1', 'mousemove', '300', '300')
      try {
        await h.xdotool('key', 'Escape')
      } finally {
        await h.xdotool('mouseup', '1')
      }
      await h.switchToPage(session, '/new.html')
      await h.waitFor('fx-capture-cancel', async () => (await seen(session, 'fx-capture-cancel')).length === 1)
      assert.equal((await seen(session, 'fx-capture-rect')).length, 1)
    })

    test('the capture hint follows a language chosen in the settings while the application runs', async () => {
      const other = sessions.find((o) => o.language !== c.language)
      await h.switchToPage(session, '/new.html')
      assert.equal((await h.invoke(session, 'set_config', { preference: { language: other.language } })).ok, true)
      try {
        assert.deepEqual(await h.invoke(session, 'show_fx_capture_overlay'), { ok: true, value: null })
        await h.switchToPage(session, '/index.html')
        await h.waitFor(`the hint in ${other.language}`, () =>
          session.executeScript(`return document.querySelector('.fx-capture-hint')?.textContent === arguments[0]`, other.hint),
        )
        assert.equal(await session.executeScript('return document.documentElement.lang'), other.language)
        await h.painted(session)
        await h.screenshot(session, `overlay-capture-hint-${other.name}`)
        await h.xdotool('key', 'Escape')
        await h.waitFor('the capture closed', () => session.executeScript(`return !document.querySelector('.fx-capture-overlay')`))
      } finally {
        await h.switchToPage(session, '/new.html')
        await h.invoke(session, 'set_config', { preference: { language: c.language } })
      }
    })

    test('ripples show where an auto-click run clicks, and keep up with 50 clicks a second', async (t) => {
      await h.switchToPage(session, '/new.html')
      // Asked with an argument it refuses, so nothing runs.
      const probe = await h.invoke(session, 'stop_click', { source: 5 })
      if (!probe.ok && /^Command \S+ not found$/.test(String(probe.value))) {
        t.skip('this build has no auto-click commands')
        return
      }
      const presses = () => readFileSync(targetLog, 'utf8').split('\n').filter((l) => l.startsWith('button_press')).length
      const sentBefore = (await seen(session, 'click_fx')).length
      await h.switchToPage(session, '/index.html')
      await measureOverlay(session)
      // The run clicks wherever the pointer is: over the target window, clear of new.
      const sweep = async (ms) => {
        const began = Date.now()
        for (let i = 0; Date.now() - began < ms; i++) {
          await h.xdotool('mousemove', String(440 + ((i * 37) % 320)), String(480 + ((i * 13) % 90)))
          await h.sleep(60)
        }
      }
      await h.xdotool('mousemove', '600', '500')
      const pressesBefore = presses()
      await h.switchToPage(session, '/new.html')
      assert.equal((await h.invoke(session, 'start_click_unlimited')).ok, true)
      await h.switchToPage(session, '/index.html')
      await sweep(500)
      await session.executeScript('window.__fxMeasure.reset()')
      await sweep(seconds * 1000)
      const run = await session.executeScript('return window.__fxMeasure.result()')
      await h.screenGrab(`overlay-ripples-${c.name}`)
      await h.switchToPage(session, '/new.html')
      await h.invoke(session, 'stop_click', { source: 'e2e' })
      const clicks = presses() - pressesBefore
      await h.sleep(300)
      const sent = (await seen(session, 'click_fx')).length - sentBefore

      // Every event the back end sent reached the overlay page, and nothing was left waiting.
      await h.switchToPage(session, '/index.html')
      const { total } = await h.waitFor('every click event on the overlay page', async () => {
        const got = await session.executeScript('return window.__fxMeasure.result()')
        return got.total >= sent ? got : undefined
      }, 30000)
      const m = { ...run, total }
      t.diagnostic(
        `GDK_SCALE=${c.scale}: ${clicks} clicks on the target, ${sent} click_fx sent, ${m.total} on the overlay; ` +
          `over ${seconds} s: ${m.events} click_fx, lag median ${m.lag.p50} ms, p95 ${m.lag.p95} ms, max ${m.lag.max} ms; ` +
          `frame time median ${m.frame.p50} ms, p95 ${m.frame.p95} ms, max ${m.frame.max} ms over ${m.frames} frames; ` +
          `most ripples at once ${m.mostRipples}`,
      )
      assert.equal(m.total, sent)
      assert.ok(clicks > 0, 'no click reached the target')
      assert.ok(m.mostRipples >= 2, 'ripples of consecutive clicks overlap')
      // Each ripple was drawn where its click landed (the pointer), in page pixels.
      for (const r of m.misplaced) assert.fail(`ripple at ${r.page} for a click at ${r.screen}`)
      await h.waitFor('the ripples gone', () => session.executeScript(`return !document.querySelector('.click-fx-node')`), 3000)
    })
  })
}

const seconds = 5

// Installs a recorder on the overlay page: the lag of each "click_fx" (arrival against its
// time stamp), the time between animation frames, the most ripples on the page at once, and
// ripples drawn away from their click.
async function measureOverlay(session) {
  await session.executeScript(`
    const m = { total: 0, lags: [], frames: [], mostRipples: 0, misplaced: [], pending: [] }
    const deliver = window.__PAVRO__.event
    window.__PAVRO__.event = (name, payload) => {
      const answer = deliver(name, payload)
      if (name === 'click_fx') {
        m.total += 1
        m.lags.push(Date.now() - payload.ts)
        m.pending.push(payload)
      }
      return answer
    }
    let last = performance.now()
    const frame = (now) => {
      m.frames.push(now - last)
      last = now
      const nodes = document.querySelectorAll('.click-fx-node')
      m.mostRipples = Math.max(m.mostRipples, nodes.length)
      // The newest ripple belongs to the newest click delivered before this frame.
      const click = m.pending.at(-1)
      const node = nodes[nodes.length - 1]
      if (click && node) {
        const page = [parseFloat(node.style.left), parseFloat(node.style.top)]
        const want = [click.x / devicePixelRatio, click.y / devicePixelRatio]
        if (Math.abs(page[0] - want[0]) > 0.01 || Math.abs(page[1] - want[1]) > 0.01) {
          m.misplaced.push({ page: page.join(','), screen: click.x + ',' + click.y })
        }
      }
      m.pending = []
      requestAnimationFrame(frame)
    }
    requestAnimationFrame(frame)
    const stats = (list) => {
      const s = [...list].sort((a, b) => a - b)
      const at = (q) => Math.round(s[Math.min(s.length - 1, Math.floor(q * s.length))] * 10) / 10
      return { p50: at(0.5), p95: at(0.95), max: at(1) }
    }
    m.reset = () => {
      last = performance.now()
      m.lags = []
      m.frames = []
      m.mostRipples = 0
    }
    m.result = () => ({
      total: m.total, events: m.lags.length, lag: stats(m.lags), frames: m.frames.length, frame: stats(m.frames.slice(1)),
      mostRipples: m.mostRipples, misplaced: m.misplaced.slice(0, 5),
    })
    window.__fxMeasure = m
  `)
}
