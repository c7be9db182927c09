// The page/back-end contract as the back end exports it from its command table
// (contract.json, written by the back end's contract test): which commands exist, which
// windows' pages may call them and the arguments each decodes. The test host refuses what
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
}

export const COMMANDS: ReadonlyMap<string, CommandShape> = new Map(
  (contract.commands as CommandShape[]).map((row) => [row.name, row]),
)
export const HOST_COMMANDS: ReadonlySet<string> = new Set(contract.host)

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
