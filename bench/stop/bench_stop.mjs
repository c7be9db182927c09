// Stop latency in the real application, started through WebKitWebDriver inside an X session:
// the time from the start/stop key (F8) to the last button press that still lands on a
// receiving window, for an auto-click run at the pointer (20 ms interval), a find-and-click
// tracking run on the window, and a looping replay of clicks on it. Times are the X server's:
// the test target window logs the key and every press it receives (tests/e2e/stop_timing.js).
// A figure at or below 0 means no press landed after the key. Reports median and max over
// `runs` stops of each; asserts nothing.
//
//   scripts/xvfb-session bench/stop/run [BUILD_DIR] [--runs N]
const args = process.argv.slice(2)
const option = (name, fallback) => {
  const i = args.indexOf(name)
  return i >= 0 ? Number(args[i + 1]) : fallback
}
const runs = option('--runs', 20)

const h = await import('../../tests/e2e/harness.js')
const { median, pressTimes, pressesLanded, settled, timeStop } = await import('../../tests/e2e/stop_timing.js')

const target = await h.startTarget('Pavro Stop Bench', '600x400+100+600', ['--times'])
const app = await h.launch()
const rows = []

async function call(cmd, args) {
  const answer = await h.invoke(app.session, cmd, args)
  if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer.value)}`)
  return answer.value
}

async function reloadWithSkill(skill) {
  await app.session.executeScript(`localStorage.setItem("pavro-new-skill", ${JSON.stringify(skill)})`)
  await app.session.executeScript('location.reload()')
  await h.switchToPage(app.session, '/new.html')
  await h.toolbarLabel(app.session)
}

async function measure(name, start, landed = 3) {
  const latencies = []
  for (let i = 0; i < runs; i++) {
    const before = pressTimes(target).length
    await start()
    await pressesLanded(target, before, landed, 30000)
    latencies.push((await timeStop(target, 'F8')).latency)
    await h.waitFor('nothing running', async () => {
      const state = await call('get_run_state')
      return !state.clicking && !state.runtime && state.recorder === 'Idle'
    })
  }
  rows.push({ name, median: median(latencies), max: Math.max(...latencies), all: latencies })
}

try {
  await h.toolbarLabel(app.session)
  await h.xdotool('mousemove', '400', '800')

  await call('set_config', { behavior: { intervalMs: 20, strategy: { id: 'fixed_interval', params: { intervalMs: 20 } } } })
  await reloadWithSkill('auto-click')
  await measure('auto-click at the pointer, 20 ms', () => h.xdotool('key', 'F8'))

  // Tracking: the middle of the target window as the find target.
  const captured = await call('capture_template', { input: { rect: { x: 370, y: 770, w: 60, h: 60 }, name: 'stop bench' } })
  await call('set_config', {
    behavior: {
      runtimeTrackingEnabled: true,
      templateSets: [{ id: 'default', variants: [{ templateRef: captured.template_ref, targetSpec: { match: { threshold: 0.8 } } }] }],
      modeState: { dynamicTrack: { templateSetId: 'default', activeTemplateRef: captured.template_ref } },
    },
  })
  await reloadWithSkill('find-click')
  await h.xdotool('mousemove', '1500', '950')
  await measure('find-and-click tracking', () => h.xdotool('key', 'F8'), 2)

  await reloadWithSkill('auto-click')
  const click = (timeMs) => ({ eventType: 'mouse.click', ts: new Date().toISOString(), timeMs, coords: { screenX: 400, screenY: 800 }, button: 'left' })
  const events = Array.from({ length: 20 }, (_, i) => click(i * 20))
  await measure('looping replay of clicks 20 ms apart', () =>
    call('start_recording_replay', { request: { sessionId: 'bench', replayMode: 'loop', durationMs: 400, events } }),
  )
  await settled(target)

  console.log(`stop latency: F8 to the last press on the receiving window, ${runs} runs each (ms)`)
  for (const row of rows) {
    console.log(`  ${row.name.padEnd(40)} median ${String(row.median).padStart(5)}  max ${String(row.max).padStart(5)}`)
    console.log(`    all: ${row.all.join(' ')}`)
  }
} finally {
  await app.quit()
  target.stop()
}
