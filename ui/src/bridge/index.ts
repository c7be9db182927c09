// The only module that knows how pages talk to the back end.
//
// A command is one message to the host's "pavro" handler: the JSON text {"cmd", "args"}.
// The host answers a text whose first character says how it went ("1" answered, "0"
// failed) followed by the JSON of the answer or of the error. Events arrive through
// window.__PAVRO__.event(name, payload), which the host calls.

type Handler = (payload: unknown) => void

interface HostMessageHandler {
  postMessage(message: string): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { pavro?: HostMessageHandler } }
    __PAVRO__?: { event(name: string, payload: unknown): void }
  }
}

const listeners = new Map<string, Set<Handler>>()

window.__PAVRO__ = {
  event(name: string, payload: unknown) {
    for (const handler of listeners.get(name) ?? []) {
      try {
        handler(payload)
      } catch (error) {
        console.warn(`listener of ${name} failed`, error)
      }
    }
  },
}

export class CommandError extends Error {
  constructor(readonly value: unknown) {
    super(typeof value === 'string' ? value : JSON.stringify(value))
  }
}

// Calls a back-end command; resolves with its answer or rejects with a CommandError
// carrying the error value (a text, or an object with error_code).
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const host = window.webkit?.messageHandlers?.pavro
  if (!host) throw new CommandError('the back end is not reachable from this page')
  const answer = await host.postMessage(JSON.stringify({ cmd, args }))
  const text = String(answer)
  const value = JSON.parse(text.slice(1)) as unknown
  if (text[0] === '1') return value as T
  throw new CommandError(value)
}

// Listens to a back-end event; answers the function that stops listening.
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let set = listeners.get(event)
  if (!set) {
    set = new Set()
    listeners.set(event, set)
  }
  const entry = handler as Handler
  set.add(entry)
  return () => set!.delete(entry)
}

// The URL under which a page may load a local file of the two allowed folders.
export function convertFileSrc(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`
}

// The framework's window commands this page may use.
export const currentWindow = {
  minimize: () => invoke<null>('plugin:window|minimize'),
  close: () => invoke<null>('plugin:window|close'),
  setSize: (width: number, height: number) => invoke<null>('plugin:window|set_size', { width, height }),
  startDragging: () => invoke<null>('plugin:window|start_dragging'),
  innerPosition: () => invoke<{ x: number; y: number }>('plugin:window|inner_position'),
  scaleFactor: () => invoke<number>('plugin:window|scale_factor'),
}
