// A stand-in for the application's host, for unit tests: it answers commands from a table of
// handlers (a handler that throws makes the command fail with the thrown value), records
// every call in order and delivers events as the host would. Like the real host it refuses a
// command the back end's table does not have, one the calling window may not call, and
// arguments the command does not take (see contract.ts); a refused call is recorded too.
import { contractRefusal } from './contract'

export type FakeCommand = (args: Record<string, unknown>) => unknown

export interface FakeCall {
  cmd: string
  args: Record<string, unknown>
}

export interface FakeHost {
  calls: FakeCall[]
  // Names of the commands called, in order; plugin commands of the framework included.
  names(): string[]
  argsOf(cmd: string): Record<string, unknown>[]
  on(cmd: string, handler: FakeCommand | unknown): void
  fail(cmd: string, error: unknown): void
  emit(event: string, payload: unknown): void
  uninstall(): void
}

export interface FakeHostOptions {
  // The label of the window whose page calls: "new" (the toolbar) or "fx_overlay".
  window?: string
}

export function installFakeHost(
  handlers: Record<string, FakeCommand | unknown> = {},
  options: FakeHostOptions = {},
): FakeHost {
  const table = new Map<string, FakeCommand>()
  const set = (cmd: string, handler: FakeCommand | unknown) =>
    table.set(cmd, typeof handler === 'function' ? (handler as FakeCommand) : () => handler)
  for (const [cmd, handler] of Object.entries(handlers)) set(cmd, handler)

  const calls: FakeCall[] = []
  const postMessage = async (message: string) => {
    const { cmd, args } = JSON.parse(message) as FakeCall
    calls.push({ cmd, args })
    const refused = contractRefusal(cmd, args ?? {}, options.window ?? 'new')
    if (refused !== null) return '0' + JSON.stringify(refused)
    const handler = table.get(cmd)
    try {
      const value = handler ? await handler(args) : null
      return '1' + JSON.stringify(value ?? null)
    } catch (error) {
      return '0' + JSON.stringify(error instanceof Error ? error.message : error)
    }
  }
  window.webkit = { messageHandlers: { pavro: { postMessage } } }

  return {
    calls,
    names: () => calls.map((call) => call.cmd),
    argsOf: (cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args),
    on: set,
    fail: (cmd, error) =>
      set(cmd, () => {
        throw error
      }),
    emit: (event, payload) => window.__PAVRO__!.event(event, payload),
    uninstall: () => {
      delete window.webkit
    },
  }
}
