// The application as a user runs it (started on its own, no WebDriver), clicking with the
// start/stop hotkey at the 20 ms floor with ripples on, beside xdotool clicking the same
// receiving window at the same rate, in alternating rounds; then its idle memory, CPU and
// window-shown time beside a bare WebKitGTK window showing a small page. With --soak it
// clicks for that many minutes instead and samples memory and the web processes.
// Reports figures; asserts nothing.
//
//   scripts/xvfb-session bench/shell/run-clicking [BUILD_DIR] [--rounds N] [--seconds S]
//       [--idle-starts N] [--idle-seconds S] [--soak MINUTES]
import { execFile, spawn } from 'node:child_process'
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { promisify } from 'node:util'

const run = promisify(execFile)
const args = process.argv.slice(2)
const option = (name, fallback) => {
  const i = args.indexOf(name)
  return i >= 0 ? Number(args[i + 1]) : fallback
}
const rounds = option('--rounds', 3)
const seconds = option('--seconds', 10)
const idleStarts = option('--idle-starts', 2)
const idleSeconds = option('--idle-seconds', 10)
const soakMinutes = option('--soak', 0)
const intervalMs = 20

const build = process.env.PAVRO_BUILD
const appBinary = path.join(build, 'src/shell/pavro')
const receiverBinary = path.join(build, 'bench/shell/bench_shell_receiver')
const bareBinary = path.join(build, 'bench/shell/bench_shell_bare')
const scratch = process.env.BENCH_SCRATCH

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const ticks = Number((await run('getconf', ['CLK_TCK'])).stdout.trim())

// ---- processes -------------------------------------------------------------------------

function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ')
  return { ppid: Number(fields[1]), cpu: Number(fields[11]) + Number(fields[12]) }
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
const kib = (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1])
const cpuOf = (pids) => Object.fromEntries(pids.map((p) => [p, (() => { try { return stat(p).cpu } catch { return 0 } })()]))

// The X server of this session: Xvfb started beside us by scripts/xvfb-session.
const xserver = children(process.ppid).find((p) => comm(p) === 'Xvfb') ?? children(stat(process.ppid).ppid).find((p) => comm(p) === 'Xvfb')

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
const median = (values) => quantile([...values].sort((a, b) => a - b), 0.5)
const f1 = (v) => (v === undefined || Number.isNaN(v) ? 'n/a' : v.toFixed(1))

async function xdotool(...a) {
  return (await run('xdotool', a)).stdout.trim()
}
async function visible(title) {
  try {
    return (await xdotool('search', '--onlyvisible', '--name', `^${title}$`)).split('\n')[0]
  } catch {
    return undefined
  }
}
async function until(what, probe, ms = 20000, every = 20) {
  const end = Date.now() + ms
  for (;;) {
    const v = await probe()
    if (v) return v
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await sleep(every)
  }
}

// ---- the receiving window --------------------------------------------------------------

const receiverLog = path.join(scratch, 'presses.log')
const receiverGeometry = { x: 200, y: 520, w: 600, h: 400 }
const receiver = spawn(receiverBinary, ['--geometry', `${receiverGeometry.w}x${receiverGeometry.h}+${receiverGeometry.x}+${receiverGeometry.y}`, '--out', receiverLog], { stdio: 'ignore' })
await until('the receiving window', () => { try { return readFileSync(receiverLog, 'utf8').startsWith('ready') } catch { return false } })
await until('the receiving window shown', () => visible('Bench Receiver'))
const presses = () => readFileSync(receiverLog, 'utf8').split('\n').slice(1).filter(Boolean).map((l) => Number(l.split(' ')[0]) / 1000)
const pointAtReceiver = () => xdotool('mousemove', String(receiverGeometry.x + receiverGeometry.w / 2), String(receiverGeometry.y + receiverGeometry.h / 2))

// Presses of one round against the ideal schedule from its first press.
function analyse(times, stopAt) {
  if (!times.length) return { inWindow: 0, all: 0 }
  const t0 = times[0]
  const inWindow = times.filter((t) => t - t0 < seconds * 1000 + intervalMs / 2).length
  const late = times.slice(0, seconds * 1000 / intervalMs).map((t, k) => t - (t0 + k * intervalMs))
  const sorted = [...late].sort((a, b) => a - b)
  return {
    all: times.length,
    inWindow,
    p50: quantile(sorted, 0.5),
    p99: quantile(sorted, 0.99),
    max: sorted.at(-1),
    drift: late.at(-1),
    afterStop: stopAt === undefined ? undefined : times.filter((t) => t > stopAt).length,
  }
}

// ---- the application ---------------------------------------------------------------------

let starts = 0
function startApp() {
  const home = path.join(scratch, `app-${++starts}`)
  mkdirSync(path.join(home, 'config/pavro'), { recursive: true })
  writeFileSync(
    path.join(home, 'config/pavro/config.json'),
    JSON.stringify({ behavior: { intervalMs, strategy: { id: 'fixed_interval', params: { intervalMs } } }, preference: {} }),
  )
  const began = Date.now()
  const child = spawn(appBinary, [], {
    env: {
      ...process.env,
      XDG_CONFIG_HOME: `${home}/config`,
      XDG_DATA_HOME: `${home}/data`,
      XDG_STATE_HOME: `${home}/state`,
      XDG_CACHE_HOME: `${home}/cache`,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  })
  let stderr = ''
  child.stderr.on('data', (chunk) => (stderr += chunk))
  return {
    pid: child.pid,
    began,
    stderr: () => stderr,
    shown: async () => (await until('Pavro New shown', () => visible('Pavro New'), 60000, 10), Date.now() - began),
    stop: async () => {
      if (child.exitCode !== null) return
      child.kill('SIGTERM')
      await new Promise((resolve) => child.once('exit', resolve))
    },
  }
}

function startBare() {
  const began = Date.now()
  const child = spawn(bareBinary, [], { stdio: 'ignore' })
  return {
    pid: child.pid,
    shown: async () => (await until('the bare window shown', () => visible('Bench Bare WebView'), 60000, 10), Date.now() - began),
    stop: async () => {
      if (child.exitCode !== null) return
      child.kill('SIGTERM')
      await new Promise((resolve) => child.once('exit', resolve))
    },
  }
}

// One round of the application: F8, clicking for `seconds` from the first press, F8.
async function appRound(app) {
  await pointAtReceiver()
  const before = presses().length
  const pids = tree(app.pid)
  const cpu0 = { ...cpuOf(pids), x: xserver ? stat(xserver).cpu : 0 }
  const t0 = performance.timeOrigin + performance.now()
  await xdotool('key', 'F8')
  const first = await until('the first press', () => presses()[before], 15000, 5)
  const firstDelay = first - t0
  await sleep(Math.max(0, first + seconds * 1000 + 100 - (performance.timeOrigin + performance.now())))
  const stopAt = performance.timeOrigin + performance.now()
  await xdotool('key', 'F8')
  const stopSent = performance.timeOrigin + performance.now()
  await sleep(400)
  const wall = (performance.timeOrigin + performance.now() - t0) / 1000
  const cpu1 = { ...cpuOf(pids), x: xserver ? stat(xserver).cpu : 0 }
  const per = {}
  for (const p of pids) {
    const name = (() => { try { return comm(p) } catch { return String(p) } })()
    per[name] = (per[name] ?? 0) + (cpu1[p] - cpu0[p]) / ticks
  }
  const times = presses().slice(before)
  const pavro = Object.values(per).reduce((a, b) => a + b, 0)
  return {
    ...analyse(times, stopSent),
    firstDelay,
    stopKeyMs: stopSent - stopAt,
    cpuPerS: { pavro: (pavro * 1000) / seconds, x: ((cpu1.x - cpu0.x) / ticks) * 1000 / seconds, per: Object.fromEntries(Object.entries(per).map(([k, v]) => [k, (v * 1000) / seconds])) },
    wall,
  }
}

async function xdotoolRound() {
  await pointAtReceiver()
  const before = presses().length
  const x0 = xserver ? stat(xserver).cpu : 0
  const n = (seconds * 1000) / intervalMs
  const { stdout } = await run('sh', ['-c', `xdotool click --repeat ${n} --delay ${intervalMs} 1; times`])
  await sleep(200)
  const x1 = xserver ? stat(xserver).cpu : 0
  // `times`: the shell's own user and system time, then its children's.
  const [user, system] = stdout.trim().split('\n').at(-1).split(' ').map((t) => {
    const m = /(\d+)m([\d.]+)s/.exec(t)
    return Number(m[1]) * 60 + Number(m[2])
  })
  return {
    ...analyse(presses().slice(before)),
    cpuPerS: { tool: ((user + system) * 1000) / seconds, x: ((x1 - x0) / ticks) * 1000 / seconds },
  }
}

function printRound(label, r) {
  const cpu = r.cpuPerS
  const parts = cpu.per ? Object.entries(cpu.per).map(([k, v]) => `${k} ${f1(v)}`).join(', ') : ''
  console.log(
    `${label.padEnd(26)} presses ${String(r.inWindow).padStart(3)} in ${seconds} s (${r.all} in all), ` +
      `late p50 ${f1(r.p50)} ms, p99 ${f1(r.p99)} ms, max ${f1(r.max)} ms, drift ${f1(r.drift)} ms; ` +
      (cpu.pavro !== undefined
        ? `CPU ms/s: Pavro ${f1(cpu.pavro)} (${parts}), X server ${f1(cpu.x)}, sum ${f1(cpu.pavro + cpu.x)}; ` +
          `F8 to first press ${f1(r.firstDelay)} ms, presses after the stop key ${r.afterStop}`
        : `CPU ms/s: xdotool ${f1(cpu.tool)}, X server ${f1(cpu.x)}, sum ${f1(cpu.tool + cpu.x)}`),
  )
}

async function idle(label, proc) {
  const shownMs = await proc.shown()
  // Past the start-up work (page load, first update check) on a loaded machine.
  await sleep(20000)
  const pids = tree(proc.pid)
  const cpu0 = cpuOf(pids)
  const t0 = Date.now()
  await sleep(idleSeconds * 1000)
  const wall = (Date.now() - t0) / 1000
  const cpu1 = cpuOf(pids)
  let pss = 0
  let cpu = 0
  const parts = []
  for (const p of pids) {
    const k = kib(p, 'Pss')
    const c = (cpu1[p] - cpu0[p]) / ticks / wall
    pss += k
    cpu += c
    parts.push(`${comm(p)} ${(k / 1024).toFixed(1)} MiB ${(c * 100).toFixed(2)} %`)
  }
  console.log(`${label.padEnd(26)} shown after ${shownMs} ms; PSS ${(pss / 1024).toFixed(1)} MiB, CPU ${(cpu * 100).toFixed(2)} % (${parts.join('; ')})`)
  return { shownMs, pss: pss / 1024, cpu: cpu * 100 }
}

async function soak() {
  const app = startApp()
  await app.shown()
  await sleep(3000)
  await pointAtReceiver()
  const before = presses().length
  const web = () => tree(app.pid).filter((p) => { try { return comm(p).startsWith('WebKitWeb') } catch { return false } })
  const webAtStart = web()
  const pids0 = tree(app.pid)
  const cpu0 = { ...cpuOf(pids0), x: xserver ? stat(xserver).cpu : 0 }
  const t0 = Date.now()
  await xdotool('key', 'F8')
  const samples = []
  for (let minute = 0.5; minute <= soakMinutes; minute += 0.5) {
    await sleep(t0 + minute * 60000 - Date.now())
    const rss = Object.fromEntries(tree(app.pid).map((p) => [comm(p), kib(p, 'Rss') / 1024]))
    const n = presses().length - before
    samples.push({ minute, rss, n })
    console.log(`soak ${minute.toFixed(1)} min: ${n} presses (${(n / (minute * 60)).toFixed(1)}/s), RSS MiB ${Object.entries(rss).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ')}`)
  }
  await xdotool('key', 'F8')
  const wall = (Date.now() - t0) / 1000
  const pids1 = tree(app.pid)
  let cpu = 0
  for (const p of pids0) cpu += ((cpuOf([p])[p] ?? 0) - cpu0[p]) / ticks
  const x = xserver ? (stat(xserver).cpu - cpu0.x) / ticks : NaN
  const crashed = /the web process of window .* (crashed|went over)/.test(app.stderr())
  const sameWeb = JSON.stringify(web()) === JSON.stringify(webAtStart)
  console.log(
    `soak ${soakMinutes} min: ${presses().length - before} presses; web process ${crashed ? 'CRASHED' : 'no crash'}, ` +
      `${sameWeb ? 'same web processes throughout' : 'web processes changed'}; processes at end ${pids1.length}; ` +
      `CPU ms/s Pavro ${f1((cpu * 1000) / wall)}, X server ${f1((x * 1000) / wall)}`,
  )
  const first = samples.find((s) => s.minute >= 1) ?? samples[0]
  const last = samples.at(-1)
  for (const name of Object.keys(last.rss)) {
    console.log(`  RSS ${name}: ${f1(first.rss[name])} MiB at ${first.minute} min, ${f1(last.rss[name])} MiB at ${last.minute} min`)
  }
  await app.stop()
}

try {
  if (soakMinutes > 0) {
    await soak()
  } else {
    console.log(`X server pid ${xserver ?? 'not found'}; rounds of ${seconds} s at ${intervalMs} ms`)
    const app = startApp()
    const shown = await app.shown()
    // Fresh: the first run right after the window shows (the page needs a moment to load).
    await sleep(1500)
    printRound('fresh application', await appRound(app))
    const results = { app: [], xdotool: [] }
    for (let i = 0; i < rounds; ++i) {
      const x = await xdotoolRound()
      printRound(`xdotool round ${i + 1}`, x)
      results.xdotool.push(x)
      const a = await appRound(app)
      printRound(`application round ${i + 1}`, a)
      results.app.push(a)
    }
    const sum = (r) => (r.cpuPerS.pavro ?? r.cpuPerS.tool) + r.cpuPerS.x
    console.log(
      `median of ${rounds}: application ${f1(median(results.app.map(sum)))} ms/s (Pavro ${f1(median(results.app.map((r) => r.cpuPerS.pavro)))}, X ${f1(median(results.app.map((r) => r.cpuPerS.x)))}), ` +
        `xdotool ${f1(median(results.xdotool.map(sum)))} ms/s; p99 late ${f1(median(results.app.map((r) => r.p99)))} ms vs ${f1(median(results.xdotool.map((r) => r.p99)))} ms; ` +
        `shown after ${shown} ms`,
    )
    await app.stop()

    const idles = { app: [], bare: [] }
    for (let i = 0; i < idleStarts; ++i) {
      const a = startApp()
      idles.app.push(await idle(`idle application ${i + 1}`, a))
      await a.stop()
      const b = startBare()
      idles.bare.push(await idle(`idle bare WebKitGTK ${i + 1}`, b))
      await b.stop()
    }
    const m = (list, k) => median(list.map((v) => v[k]))
    if (idleStarts > 0) console.log(
      `idle medians: PSS application ${f1(m(idles.app, 'pss'))} MiB vs bare ${f1(m(idles.bare, 'pss'))} MiB (${(m(idles.app, 'pss') / m(idles.bare, 'pss')).toFixed(2)}x); ` +
        `CPU ${m(idles.app, 'cpu').toFixed(2)} % vs ${m(idles.bare, 'cpu').toFixed(2)} %; shown after ${m(idles.app, 'shownMs')} ms vs ${m(idles.bare, 'shownMs')} ms`,
    )
  }
} finally {
  receiver.kill()
}
