// The page/back-end contract as the back end exports it from its command table
// (contract.json, written by the back end's contract test): which commands exist, which
// windows' pages may call them, the arguments each decodes and the shape of its answer. The test host refuses what
// the real one would refuse, so a call the back end does not have fails in unit tests too.
import contract from './contract.json'

export type ArgKind = 'boolean' | 'integer' | 'number' | 'string' | 'array' | 'object' | 'any'

export interface ArgShape {
  key: string
  required: boolean
  kind: ArgKind
}

export interface CommandShape {
  name: string
  mode: 'sync' | 'async' | 'off_main'
  callers: string[]
  args: ArgShape[]
  // What it answers when it succeeds, e.g. "null", "string|null", "object{x,y}",
  // "array<object{hotkey,reason}>" (see answer shapes below).
  answer: string
}

export const COMMANDS: ReadonlyMap<string, CommandShape> = new Map(
  (contract.commands as CommandShape[]).map((row) => [row.name, row]),
)
export const HOST_COMMANDS: ReadonlySet<string> = new Set(contract.host.map((host) => host.name))
// The answer shape of every command, the host's own included.
export const ANSWERS: ReadonlyMap<string, string> = new Map([
  ...contract.commands.map((row) => [row.name, row.answer] as const),
  ...contract.host.map((host) => [host.name, host.answer] as const),
])

// ---------------------------------------------------------------------------------------------
// Answer shapes
//
// One alternative of an answer: "any" (not described), a JSON kind, an array with the shape of
// its elements (null: not described), or an object with the members it always has (`keys`)
// and, on the page's side, those it may have (`known`; null: any).
export type AnswerAlternative =
  | { kind: 'any' | 'null' | 'boolean' | 'number' | 'string' }
  | { kind: 'array'; element: AnswerAlternative[] | null }
  | { kind: 'object'; keys: string[]; known: string[] | null }

// Splits `text` at `separator` where it is not inside brackets of any kind.
export function splitTopLevel(text: string, separator: string): string[] {
  const parts: string[] = []
  let depth = 0
  let start = 0
  for (let i = 0; i < text.length; i++) {
    const c = text[i]
    if ('<{[('.includes(c)) depth++
    else if ('>}])'.includes(c) && !(c === '>' && text[i - 1] === '=')) depth--
    else if (depth === 0 && text.startsWith(separator, i)) {
      parts.push(text.slice(start, i))
      start = i + separator.length
    }
  }
  parts.push(text.slice(start))
  return parts.map((part) => part.trim()).filter((part) => part !== '')
}

// The alternatives of a contract answer shape; throws on a text that is not one.
export function parseAnswerShape(shape: string): AnswerAlternative[] {
  return splitTopLevel(shape, '|').map((alt): AnswerAlternative => {
    if (['any', 'null', 'boolean', 'number', 'string'].includes(alt)) return { kind: alt as 'any' }
    if (alt === 'array') return { kind: 'array', element: null }
    if (alt === 'object') return { kind: 'object', keys: [], known: null }
    const array = /^array<(.+)>$/.exec(alt)
    if (array) return { kind: 'array', element: parseAnswerShape(array[1]) }
    const object = /^object\{([^{}]*)\}$/.exec(alt)
    if (object) return { kind: 'object', keys: splitTopLevel(object[1], ','), known: null }
    throw new Error(`not an answer shape: ${shape}`)
  })
}

function kindOf(value: unknown): ArgKind {
  if (typeof value === 'boolean') return 'boolean'
  if (typeof value === 'number') return Number.isInteger(value) ? 'integer' : 'number'
  if (typeof value === 'string') return 'string'
  if (Array.isArray(value)) return 'array'
  return 'object'
}

function fits(kind: ArgKind, value: unknown): boolean {
  if (kind === 'any') return true
  const actual = kindOf(value)
  return actual === kind || (kind === 'number' && actual === 'integer')
}

// Why the back end would refuse this call from a page of `window` before running it, or
// null when it would take it. A key the command does not decode is refused too: the back
// end would pass over it silently, which hides a misspelt argument.
export function contractRefusal(cmd: string, args: Record<string, unknown>, window = 'new'): string | null {
  if (cmd.startsWith('plugin:')) return HOST_COMMANDS.has(cmd) ? null : `command ${cmd} not allowed`
  const row = COMMANDS.get(cmd)
  if (!row) return `Command ${cmd} not found`
  if (!row.callers.includes(window)) return `command ${cmd} is not allowed from window ${window}`
  const known = new Set(row.args.map((shape) => shape.key))
  for (const key of Object.keys(args)) {
    if (!known.has(key)) return `command ${cmd} takes no key ${key}`
  }
  for (const shape of row.args) {
    const value = args[shape.key]
    if (value === undefined || value === null) {
      if (shape.required) return `command ${cmd} missing required key ${shape.key}`
      continue
    }
    if (!fits(shape.kind, value)) return `invalid args \`${shape.key}\` for command \`${cmd}\`: not ${shape.kind}`
  }
  return null
}
