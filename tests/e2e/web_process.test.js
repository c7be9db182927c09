// When the web process behind the pages dies, the application stays up and loads its pages
// again in a new one, rather than leave a blank toolbar. The application is started on its
// own (not through WebDriver: a session ends with the web process it drives).
import assert from 'node:assert/strict'
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import * as h from './harness.js'

// Process ids of the web processes started under `pid` (directly or through a sandbox).
function webProcesses(pid) {
  const parent = new Map()
  const name = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      name.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close))
      parent.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]))
    } catch {
      // gone meanwhile
    }
  }
  const under = (p) => {
    for (let up = parent.get(p); up; up = parent.get(up)) if (up === pid) return true
    return false
  }
  return [...name].filter(([p, n]) => n.startsWith('WebKitWebProces') && under(p)).map(([p]) => p)
}

test('a page whose web process died is loaded again in a new one', async (t) => {
  const { child: app, stderr, exited } = h.spawnApp(mkdtempSync(path.join(os.tmpdir(), 'pavro-e2e-webprocess-')))
  let ended = null
  exited.then((how) => (ended = how))
  t.after(() => app.kill('SIGKILL'))

  await h.waitFor('the toolbar window', async () => (await h.visibleWindows('Pavro New')).length > 0, 20000)
  // WebKit may run more than one web process (one made ready in advance, one per page kind):
  // every one there is now dies, the toolbar's among them.
  const killed = await h.waitFor('the web process', () => {
    const found = webProcesses(app.pid)
    return found.length ? found : undefined
  }, 20000)
  for (const pid of killed) process.kill(pid, 'SIGKILL')

  await h.waitFor('the crash in the log', () => /web process of window `new` crashed/.test(stderr()), 10000)
  const [second] = await h.waitFor('a new web process', () => {
    const found = webProcesses(app.pid).filter((p) => !killed.includes(p))
    return found.length ? found : undefined
  }, 20000)
  assert.ok(!killed.includes(second))
  assert.equal(ended, null, stderr())
  assert.ok((await h.visibleWindows('Pavro New')).length > 0)
})
