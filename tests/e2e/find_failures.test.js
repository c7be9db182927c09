// Find-and-click that cannot go on says why on the toolbar, in the real application: a damaged
// template file, a template too large to look for and a target whose program is gone each end
// the run with their own message, and the toolbar is ready to start again.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import * as h from './harness.js'

let app

before(async () => {
  app = await h.launch()
  await h.switchToPage(app.session, '/new.html')
  await h.toolbarLabel(app.session)
})

after(async () => {
  await app?.quit()
})

const templates = () => path.join(process.env.XDG_DATA_HOME, 'pavro', 'templates')

// A PNG signature and header declaring `w` x `h` pixels, with nothing after it.
function pngHeader(w, h) {
  const b = Buffer.alloc(33)
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]).copy(b, 0)
  b.write('IHDR', 12, 'ascii')
  b.writeUInt32BE(w, 16)
  b.writeUInt32BE(h, 20)
  b[24] = 8
  b[25] = 6
  return b
}

// Saves `bytes` as the find target (with `windowTarget`, if any), starts find-and-click and
// answers the message the toolbar shows.
async function failWith(name, bytes, windowTarget) {
  fs.mkdirSync(templates(), { recursive: true })
  fs.writeFileSync(path.join(templates(), name), bytes)
  const ref = `templates/${name}`
  const set = await h.invoke(app.session, 'set_config', {
    behavior: {
      runtimeTrackingEnabled: false,
      templateSets: [
        { id: 'default', ...(windowTarget ? { windowTarget } : {}), variants: [{ templateRef: ref, targetSpec: { match: { threshold: 0.8 } } }] },
      ],
      modeState: { dynamicTrack: { templateSetId: 'default', activeTemplateRef: ref } },
    },
  })
  assert.equal(set.ok, true, JSON.stringify(set.value))
  await h.reloadPage(app.session, `localStorage.setItem('pavro-new-skill', 'find-click')`)
  await h.toolbarLabel(app.session)
  await h.waitFor('the Start button', async () => (await h.textOf(app.session, '.new-primary-btn')) === 'Start')
  await h.clickOn(app.session, '.new-primary-btn')
  const shown = await h.waitFor(
    'the failure message',
    async () => (await app.session.executeScript('return [...document.querySelectorAll(".n-message")].map((m) => m.textContent.trim()).join(" | ")')) || undefined,
    30000,
  )
  await h.waitFor('the toolbar ready again', async () => (await h.textOf(app.session, '.new-primary-btn')) === 'Start', 30000)
  await h.waitFor('the message to go', async () => !(await app.session.executeScript('return !!document.querySelector(".n-message")')), 20000)
  return shown
}

test('each failure of a find run reaches the toolbar as its own message', async () => {
  const valid = pngHeader(40, 30)
  assert.match(await failWith('damaged.png', Buffer.concat([valid, Buffer.from('cut short')])), /damaged and cannot be read/)
  assert.match(await failWith('huge.png', pngHeader(12000, 12000)), /too large to look for/)
  // The saved window's program is gone and nothing of it is on the screen.
  const gone = { hwnd: 0x7ffff0, pid: 999999, exe: 'PavroGoneProgram', title: 'Gone for good', cacheHwnd: 0x7ffff0, cachePid: 999999 }
  assert.match(await failWith('any.png', pngHeader(40, 30), gone), /window is gone/)
})
