// Click ripples of the real application: an auto-click run at the 20 ms floor shows a ripple
// where its clicks land (a small click-through window centred on the point, above the window
// clicked), folds clicks faster than about 15 a second into one ripple per period, and the
// clicks themselves all reach the window below. Each session starts with its own GDK_SCALE.
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { promisify } from 'node:util'
import * as h from './harness.js'

const run = promisify(execFile)

// Ids (decimal) of every ripple window, mapped or not.
async function rippleWindows(onlyVisible = false) {
  try {
    const args = ['search', ...(onlyVisible ? ['--onlyvisible'] : []), '--classname', '^click-ripple$']
    const out = await h.xdotool(...args)
    return out ? out.split('\n').map(Number) : []
  } catch {
    return [] // none
  }
}

// Watches the root window's children being mapped and unmapped: answers {ready, maps(ids),
// unmaps(ids), stop()}, maps() and unmaps() the number of MapNotify and UnmapNotify events
// seen so far for the given window ids; `ready` resolves once the watch sees what happens.
function watchMaps() {
  const child = spawn('xev', ['-root', '-event', 'substructure', '-event', 'property'], { stdio: ['ignore', 'pipe', 'ignore'] })
  let text = ''
  child.stdout.on('data', (chunk) => (text += chunk))
  const count = (kind, ids) => {
    const wanted = new Set(ids)
    let n = 0
    for (const m of text.matchAll(new RegExp(`${kind} event[^\\n]*\\n\\s*event 0x[0-9a-f]+, window (0x[0-9a-f]+)`, 'g'))) {
      if (wanted.has(Number.parseInt(m[1], 16))) n += 1
    }
    return n
  }
  // A property of the root window changed until the watch reports it.
  const ready = h.waitFor('the map watch', async () => {
    await run('xprop', ['-root', '-f', '_PAVRO_E2E_WATCH', '32c', '-set', '_PAVRO_E2E_WATCH', '1'])
    return text.includes('PropertyNotify')
  })
  return { ready, maps: (ids) => count('MapNotify', ids), unmaps: (ids) => count('UnmapNotify', ids), stop: () => child.kill() }
}

for (const scale of [1, 2]) {
  describe(`click ripples at GDK_SCALE=${scale}`, () => {
    let dir
    let app
    let target

    before(async () => {
      dir = mkdtempSync(path.join(os.tmpdir(), 'pavro-e2e-ripples-'))
      const config = path.join(dir, 'config')
      mkdirSync(path.join(config, 'pavro'), { recursive: true })
      writeFileSync(
        path.join(config, 'pavro', 'config.json'),
        JSON.stringify({
          behavior: { intervalMs: 20, strategy: { id: 'fixed_interval', params: { intervalMs: 20 } } },
          preference: {},
        }),
      )
      target = await h.startTarget('E2E Ripples', '400x300+300+450')
      app = await h.launch({ env: { GDK_SCALE: String(scale), XDG_CONFIG_HOME: config } })
    })

    after(async () => {
      await app?.quit()
      target?.stop()
      rmSync(dir, { recursive: true, force: true })
    })

    // Clicks at the pointer for `ms` at 20 ms; answers the presses the target received.
    async function clickFor(ms) {
      await h.switchToPage(app.session, '/new.html')
      const before = target.presses().length
      assert.equal((await h.invoke(app.session, 'start_click_unlimited')).ok, true)
      try {
        await h.sleep(ms) // part of the case: clicks for this long
      } finally {
        await h.invoke(app.session, 'stop_click', { source: 'e2e' })
      }
      // Counted once the presses posted before the stop have landed.
      return (await h.steady('the clicks to end', () => target.presses().length)) - before
    }

    test('a ripple shows centred where the clicks land, above the window clicked', async () => {
      const point = [500, 600]
      await h.xdotool('mousemove', String(point[0]), String(point[1]))
      await h.switchToPage(app.session, '/new.html')
      assert.equal((await h.invoke(app.session, 'start_click_unlimited')).ok, true)
      let seen
      try {
        seen = await h.waitFor('a ripple on screen', async () => {
          for (const id of await rippleWindows(true)) {
            const g = await h.geometry(String(id)).catch(() => undefined)
            if (g && g.width > 0) return g
          }
          return undefined
        })
        await h.screenGrab(`ripples-${scale}`)
      } finally {
        await h.invoke(app.session, 'stop_click', { source: 'e2e' })
      }
      const centre = [seen.x + seen.width / 2, seen.y + seen.height / 2]
      assert.deepEqual(centre, point, `ripple at ${JSON.stringify(seen)}`)
      // Sized for the scale: the ring grown to 1.6 times with its glow fits, no more.
      assert.equal(seen.width, 56 * scale)
      // Gone soon after the run stops.
      await h.waitFor('the ripples gone', async () => (await rippleWindows(true)).length === 0, 3000)
      // The overlay page is not loaded for ripples.
      const handles = await app.session.getAllWindowHandles()
      assert.equal(handles.length, 1, 'only the page of new is loaded')
    })

    test('clicks faster than the eye can follow are folded into about 15 ripples a second', async () => {
      await h.xdotool('mousemove', '450', '550')
      const watch = watchMaps()
      try {
        await watch.ready
        const seconds = 4
        const presses = await clickFor(seconds * 1000)
        // Every ripple shown has gone again, and the watch has seen it go.
        const ids = await h.waitFor('the ripples gone', async () => {
          const all = await rippleWindows()
          return (await rippleWindows(true)).length === 0 && watch.unmaps(all) >= watch.maps(all) ? all : undefined
        })
        const maps = watch.maps(ids)
        const runSeconds = presses / 50
        assert.ok(presses >= 100, `only ${presses} clicks reached the window below`)
        // One ripple per 66 ms period at most, give or take the period the run ends in.
        assert.ok(maps <= Math.ceil(runSeconds * 15.5) + 2, `${maps} ripples for ${presses} clicks`)
        assert.ok(maps >= Math.floor(runSeconds * 5), `only ${maps} ripples for ${presses} clicks`)
      } finally {
        watch.stop()
      }
    })
  })
}
