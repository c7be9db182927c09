// The overlay page in the real application: a drag on the capture overlay is submitted as the
// physical screen rectangle at either scale, and its hint follows the language. Each session
// starts with its own settings (language) and GDK_SCALE.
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
      await recordEvents(session, ['fx-capture-rect', 'fx-capture-cancel'])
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
      // The page covers both monitors of the screen.
      assert.deepEqual(page, { hint: c.hint, through: 'auto', physical: [3840, 1080] })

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
  })
}
