// The application as a whole, started through WebKitWebDriver (automation mode) inside an X
// session: start to first paint of `new`, memory (PSS) of the application and its web
// processes when idle, idle CPU, and the get_status round trip page -> back end -> page.
// Reports figures; asserts nothing.
//
//   scripts/xvfb-session bench/shell/run [BUILD_DIR] [--starts N] [--idle-seconds N] [--calls N]
import { readFileSync, readdirSync } from 'node:fs'
import { execFileSync } from 'node:child_process'

const args = process.argv.slice(2)
const option = (name, fallback) => {
  const i = args.indexOf(name)
  return i >= 0 ? Number(args[i + 1]) : fallback
}
const starts = option('--starts', 5)
const idleSeconds = option('--idle-seconds', 10)
const calls = option('--calls', 2000)

const h = await import('../../tests/e2e/harness.js')

const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim())
const stat = (pid) => {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ')
  // fields[0] is field 3 of the file (state)
  return { ppid: Number(fields[1]), cpu: Number(fields[11]) + Number(fields[12]), start: Number(fields[19]) }
}
const comm = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim()

function children(pid) {
  const out = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      if (stat(entry).ppid === pid) out.push(Number(entry))
    } catch {
      // gone meanwhile
    }
  }
  return out
}

function tree(pid) {
  const all = [pid]
  for (let i = 0; i < all.length; ++i) all.push(...children(all[i]))
  return all
}

function pssKiB(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
  return Number(/^Pss:\s+(\d+) kB/m.exec(text)[1])
}

// Epoch milliseconds at which `pid` started (10 ms resolution).
function startedAt(pid) {
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0])
  const now = Date.now()
  return now - (uptime - stat(pid).start / ticks) * 1000
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
const median = (values) => quantile([...values].sort((a, b) => a - b), 0.5)

async function appOf(driverPid) {
  return h.waitFor('the application process', () => tree(driverPid).find((pid) => comm(pid) === 'pavro'))
}

const driver = await h.startDriver()
const driverPid = driver.pid
const firstPaint = []
const firstContentfulPaint = []
let session
try {
  for (let i = 0; i < starts; ++i) {
    session = await h.startApp(driver.url)
    const pid = await appOf(driverPid)
    const begun = startedAt(pid)
    const paints = await session.executeScript(
      `return performance.getEntriesByType('paint').map((e) => [e.name, performance.timeOrigin + e.startTime])`,
    )
    for (const [name, at] of paints) {
      if (name === 'first-paint') firstPaint.push(at - begun)
      if (name === 'first-contentful-paint') firstContentfulPaint.push(at - begun)
    }
    if (i + 1 < starts) {
      await session.quit()
      session = undefined
    }
  }
  const fmt = (values) => (values.length ? `median ${median(values).toFixed(0)} ms (of ${values.map((v) => v.toFixed(0)).join(', ')})` : 'not reported by the page')
  console.log(`start to first paint of new:            ${fmt(firstPaint)}`)
  console.log(`start to first contentful paint of new: ${fmt(firstContentfulPaint)}`)

  // Idle: the last session's application, left alone.
  const pid = await appOf(driverPid)
  await h.sleep(3000)
  const processes = tree(pid)
  const before = processes.map((p) => stat(p).cpu)
  const t0 = Date.now()
  await h.sleep(idleSeconds * 1000)
  const wall = (Date.now() - t0) / 1000
  const spent = processes.map((p, i) => (stat(p).cpu - before[i]) / ticks)
  const used = spent.reduce((a, b) => a + b, 0)
  let total = 0
  for (const [i, p] of processes.entries()) {
    const kib = pssKiB(p)
    total += kib
    console.log(`PSS idle ${comm(p).padEnd(22)} ${(kib / 1024).toFixed(1)} MiB, CPU ${((spent[i] / wall) * 100).toFixed(2)} %`)
  }
  console.log(`PSS idle, application and its processes: ${(total / 1024).toFixed(1)} MiB`)
  console.log(`idle CPU over ${wall.toFixed(0)} s, all of them: ${((used / wall) * 100).toFixed(2)} %`)

  // Round trips from the page of new, one after the other.
  await h.switchToPage(session, '/new.html')
  await session.manage().setTimeouts({ script: 120000 })
  const times = await session.executeAsyncScript(
    `const [n, done] = arguments
     const host = window.webkit.messageHandlers.pavro
     const message = JSON.stringify({ cmd: 'get_status', args: {} })
     ;(async () => {
       const out = []
       for (let i = 0; i < 50; ++i) await host.postMessage(message)
       for (let i = 0; i < n; ++i) {
         const t = performance.now()
         const answer = await host.postMessage(message)
         JSON.parse(answer.slice(1))
         out.push(performance.now() - t)
       }
       done(out)
     })()`,
    calls,
  )
  const sorted = [...times].sort((a, b) => a - b)
  const mean = times.reduce((a, b) => a + b, 0) / times.length
  console.log(
    `get_status round trip page -> back end -> page (${times.length} calls): ` +
      `median ${quantile(sorted, 0.5).toFixed(3)} ms, p99 ${quantile(sorted, 0.99).toFixed(3)} ms, ` +
      `max ${sorted[sorted.length - 1].toFixed(3)} ms, mean ${mean.toFixed(3)} ms`,
  )
} finally {
  await session?.quit().catch(() => {})
  await driver.stop()
}
