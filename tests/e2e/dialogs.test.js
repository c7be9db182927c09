// The settings dialogs of the main window in the real application: the auto-click speed
// slider writes the settings once, after it has rested, and keeps a stored run limit; each of
// the four dialogs (auto-click settings, accuracy, recording picker, replay settings) is
// saved as a screenshot in English and Chinese.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import * as h from './harness.js'

let app

before(async () => {
  app = await h.launch()
  await toolbarReady()
})

after(async () => {
  await app?.quit()
})

async function toolbarReady() {
  await h.switchToPage(app.session, '/new.html')
  return h.toolbarLabel(app.session)
}

const exists = (selector) => app.session.executeScript(`return !!document.querySelector(${JSON.stringify(selector)})`)
const text = (selector) => h.textOf(app.session, selector)
const click = (selector) => h.clickOn(app.session, selector)

// Reloads the page with a skill chosen and, for the picker, two kept recordings (one from
// today, one from yesterday).
async function reloadWith(skill) {
  const now = Date.now()
  const record = (sessionId, startedAt, order) => ({
    sessionId,
    runId: order,
    status: 'completed',
    startedAt: new Date(startedAt).toISOString(),
    endedAt: null,
    durationMs: 1000,
    events: [{ eventType: 'mouse.down', timeMs: 10, button: 'left', coords: { x: 10, y: 10 } }],
    eventsCount: 1,
    order,
  })
  const sessions = { a: record('a', now - 86_400_000, 1), b: record('b', now - 60_000, 2) }
  await h.reloadPage(
    app.session,
    `localStorage.setItem('pavro-new-skill', arguments[0])
     localStorage.setItem('pavro-recording-sessions', arguments[1])
     localStorage.setItem('pavro-recording-order-seq', '3')`,
    skill,
    JSON.stringify(sessions),
  )
  await toolbarReady()
}

// Records the settings writes the page sends from now on, with the page's clock.
async function recordWrites() {
  await app.session.executeScript(`
    const host = window.webkit.messageHandlers.pavro
    if (!window.__dialogs) {
      window.__dialogs = { writes: [], releases: [] }
      const post = host.postMessage.bind(host)
      host.postMessage = (message) => {
        const { cmd, args } = JSON.parse(message)
        if (cmd === 'set_config') window.__dialogs.writes.push({ at: performance.now(), args })
        return post(message)
      }
      document.addEventListener('mouseup', () => window.__dialogs.releases.push(performance.now()), true)
    }
    window.__dialogs.writes = []
    window.__dialogs.releases = []
  `)
}

async function openDialog(opener, selector) {
  await h.waitFor(`the ${opener} button`, () => exists(opener))
  await click(opener)
  await h.waitFor(`the dialog ${selector}`, () => exists(selector))
  // The window has grown around it.
  await h.waitFor(`the window around ${selector}`, () =>
    app.session.executeScript(
      `const box = document.querySelector(arguments[0]).getBoundingClientRect()
       return box.height > 100 && box.bottom <= window.innerHeight + 1 && box.right <= window.innerWidth`,
      selector,
    ),
  )
  await h.settled(app.session)
}

// Closes a dialog the way a click beside it does.
async function closeDialog(selector) {
  await app.session.executeScript(`document.querySelector(arguments[0])?.closest('.new-modal-backdrop')?.click()`, selector)
  await h.waitFor(`${selector} to close`, async () => !(await exists(selector)))
}

test('the speed slider writes the settings once, 160 ms after its release, and keeps the run limit', async () => {
  const seeded = await h.invoke(app.session, 'set_config', { behavior: { intervalMs: 1000, maxDurationMs: 60000 } })
  assert.equal(seeded.ok, true, JSON.stringify(seeded.value))
  await reloadWith('auto-click')
  await openDialog('.new-status-action', '.new-auto-click-modal')
  assert.equal(await text('.new-slider-badge'), '1000 ms')
  await recordWrites()

  const rail = await app.session.findElement({ css: '.new-auto-click-modal .n-slider-rail' })
  const handle = await app.session.findElement({ css: '.new-auto-click-modal .n-slider-handle' })
  const { width } = await rail.getRect()
  // A drag in small steps to the fast end, then a release.
  const actions = app.session.actions({ async: true }).move({ origin: handle }).press()
  for (let i = 1; i <= 8; i++) actions.move({ origin: rail, x: Math.round((width / 2) * (i / 8)), y: 0, duration: 30 })
  await actions.release().perform()

  await h.waitFor('one write', async () => (await app.session.executeScript('return window.__dialogs.writes.length')) >= 1, 5000)
  await h.sleep(600) // the look for a second write, which should not come
  const { writes, releases } = await app.session.executeScript('return window.__dialogs')
  assert.equal(writes.length, 1, `writes: ${JSON.stringify(writes)}`)
  const release = releases[releases.length - 1]
  const waited = writes[0].at - release
  assert.ok(waited >= 150, `written ${Math.round(waited)} ms after the release`)
  const shown = Number((await text('.new-slider-badge')).replace(/\D+/g, ''))
  assert.equal(shown, 20, 'the drag ends at the fast end')
  assert.deepEqual(writes[0].args, {
    behavior: { intervalMs: 20, clickButton: 'left', strategy: { id: 'fixed_interval', params: { intervalMs: 20 } } },
  })
  console.log(`# slider write ${Math.round(waited)} ms after release`)

  const config = await h.invoke(app.session, 'get_config')
  assert.equal(config.value.behavior.intervalMs, 20)
  assert.equal(config.value.behavior.maxDurationMs, 60000)

  await closeDialog('.new-auto-click-modal')
  await h.sleep(300) // the look for a write on closing, which should not come
  assert.equal((await app.session.executeScript('return window.__dialogs.writes.length')), 1, 'closing wrote again')
  await h.invoke(app.session, 'set_config', { behavior: { intervalMs: 100 } })
})

test('screenshots of the four dialogs in English and Chinese', async () => {
  // A find target, so the accuracy dialog can be opened from the toolbar.
  await h.invoke(app.session, 'set_config', {
    behavior: {
      templateSets: [{ id: 'default', variants: [{ templateRef: 'templates/e2e-target.png', targetSpec: { match: { threshold: 0.8 } } }] }],
      modeState: { dynamicTrack: { templateSetId: 'default', activeTemplateRef: 'templates/e2e-target.png' } },
    },
  })
  const dialogs = [
    ['auto-click', '.new-status-action', '.new-auto-click-modal', 'auto-click'],
    ['find-click', '.new-status-action', '.new-accuracy-modal', 'accuracy'],
    ['record', '.new-status-record-pill', '.new-recording-modal', 'recording-picker'],
    ['record', '.new-status-replay-mode-btn', '.new-replay-settings-modal', 'replay-settings'],
  ]
  for (const lang of ['en-US', 'zh-CN']) {
    const set = await h.invoke(app.session, 'set_config', { preference: { language: lang, theme: 'light' } })
    assert.equal(set.ok, true, JSON.stringify(set.value))
    for (const [skill, opener, selector, name] of dialogs) {
      await reloadWith(skill)
      await h.waitFor('the language', async () => (await app.session.executeScript('return document.documentElement.lang')) === lang)
      await openDialog(opener, selector)
      const title = await text(`${selector} .new-modal-title`)
      assert.ok(title, `${name} has a title`)
      if (name === 'recording-picker') {
        const times = await app.session.executeScript(
          'return [...document.querySelectorAll(".new-recording-time")].map((el) => el.textContent.trim())',
        )
        assert.equal(times.length, 2)
        assert.match(times[1], lang === 'zh-CN' ? /^昨天 \d\d:\d\d:\d\d$/ : /^Yesterday \d\d:\d\d:\d\d$/)
      }
      if (name === 'accuracy') assert.equal(await text('.new-accuracy-inline-value'), '80%')
      await h.screenshot(app.session, `dialog-${name}-light-${lang === 'zh-CN' ? 'zh' : 'en'}`)
      await closeDialog(selector)
    }
  }
  await h.invoke(app.session, 'set_config', {
    preference: { language: 'en-US', theme: 'light' },
    behavior: { templateSets: [], modeState: { dynamicTrack: { templateSetId: 'default', activeTemplateRef: null } } },
  })
})
