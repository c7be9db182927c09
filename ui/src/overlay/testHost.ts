// A fake back end for the overlay's tests: answers commands from a table, records the calls,
// and delivers events the way the host does.
import { vi } from 'vitest'

export type Answer = unknown | ((args: Record<string, unknown>) => unknown)

export class RejectWith {
  constructor(readonly value: unknown) {}
}

export function fakeHost(answers: Record<string, Answer> = {}) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = []
  const postMessage = vi.fn(async (message: string) => {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> }
    calls.push({ cmd, args })
    if (!(cmd in answers)) return `0${JSON.stringify(`Command ${cmd} not found`)}`
    const entry = answers[cmd]
    const value = typeof entry === 'function' ? await (entry as (a: Record<string, unknown>) => unknown)(args) : entry
    if (value instanceof RejectWith) return `0${JSON.stringify(value.value)}`
    return `1${JSON.stringify(value ?? null)}`
  })
  window.webkit = { messageHandlers: { pavro: { postMessage } } }
  return {
    calls,
    called: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    emit: (name: string, payload: unknown) => window.__PAVRO__!.event(name, payload),
  }
}

// Lets pending promise callbacks run (the host's answers, awaited reads).
export async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}

export function setViewport(width: number, height: number) {
  Object.defineProperty(window, 'innerWidth', { value: width, configurable: true })
  Object.defineProperty(window, 'innerHeight', { value: height, configurable: true })
}
