// Timing a stop on the X server's clock: the test target window started with "--times" logs
// the server time of every key pressed on the display (also a grabbed hotkey) and of every
// button press it receives, so the time from the stop key to the last press that still lands
// is measured on one clock. Shared by the end-to-end tests and the stop benchmark.
import * as h from './harness.js'

const numbers = (target, prefix) =>
  target
    .lines()
    .filter((line) => line.startsWith(prefix))
    .map((line) => Number(/ time=(\d+)/.exec(line)?.[1] ?? Number.NaN))

export const keyTimes = (target) => numbers(target, 'raw_key_press')
export const pressTimes = (target) => numbers(target, 'button_press')

// Resolves once `count` more presses than `before` have landed on the target.
export function pressesLanded(target, before, count = 3, ms = 15000) {
  return h.waitFor(`${count} presses on the target`, () => pressTimes(target).length >= before + count, ms, 20)
}

// Resolves once no press has landed for `quietMs`; answers the presses so far.
export async function settled(target, quietMs = 400, ms = 20000) {
  let count = pressTimes(target).length
  let since = Date.now()
  const end = Date.now() + ms
  for (;;) {
    await h.sleep(25)
    const now = pressTimes(target).length
    if (now !== count) {
      count = now
      since = Date.now()
    } else if (Date.now() - since >= quietMs) {
      return pressTimes(target)
    }
    if (Date.now() > end) throw new Error('presses on the target never stopped')
  }
}

// Sends `keys` (xdotool key syntax, "F8" or "ctrl+F8"; `pressed` keys go down) and answers
// {key, last, latency}: the server time of the last key pressed, of the last press landed
// once the presses stopped, and the time from the one to the other (negative when no press
// landed after the key).
export async function timeStop(target, keys, pressed = 1) {
  const before = keyTimes(target).length
  await h.xdotool('key', keys)
  await h.waitFor(`the key ${keys} on the display`, () => keyTimes(target).length >= before + pressed, 10000, 10)
  const key = keyTimes(target).at(-1)
  const presses = await settled(target)
  const last = presses.at(-1) ?? Number.NaN
  return { key, last, latency: last - key }
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}

// Process ids of the web processes started under `pid` (directly or through a sandbox or a
// WebDriver service).
export const webProcessesUnder = (pid) => h.descendantsWhere(pid, (name) => name.startsWith('WebKitWebProces'))
