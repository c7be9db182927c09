// The bridge against the back end's command table: every command a page calls exists and
// may be called from that page's window, and every command the pages may call has its one
// call in the interface. A row or a bridge call added on one side only fails here (the back
// end's contract test keeps contract.json equal to its table).
import { describe, expect, it } from 'vitest'
import { COMMANDS, HOST_COMMANDS, contractRefusal } from './contract'

const sources = import.meta.glob(['../**/*.ts', '../**/*.vue', '!../**/*.test.ts', '!./fakeHost.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>

const CALL = /\b(?:invoke|updaterCall)(?:<[^(]*?>)?\(\s*'([^']+)'/g

// Each command name called from the interface, with the files calling it.
function calledNames(): Map<string, string[]> {
  const calls = new Map<string, string[]>()
  for (const [file, text] of Object.entries(sources)) {
    for (const match of text.matchAll(CALL)) {
      calls.set(match[1], [...(calls.get(match[1]) ?? []), file])
    }
  }
  return calls
}

// The overlay page's modules run in the fx_overlay window; every other module in the toolbar.
const windowOf = (file: string) => (file.startsWith('../overlay/') ? 'fx_overlay' : 'new')

describe('the page/back-end contract', () => {
  const calls = calledNames()

  it('finds the calls it checks', () => {
    expect(calls.get('get_config')).toBeDefined()
    expect(calls.get('plugin:window|set_size')).toBeDefined()
  })

  it('every call names a command the back end has, callable from its window', () => {
    const wrong: string[] = []
    for (const [name, files] of calls) {
      if (name.startsWith('plugin:')) {
        if (!HOST_COMMANDS.has(name)) wrong.push(`${name}: the host does not serve it`)
        continue
      }
      const row = COMMANDS.get(name)
      if (!row) {
        wrong.push(`${name}: no such command in the back end's table`)
        continue
      }
      for (const file of files) {
        if (!row.callers.includes(windowOf(file))) wrong.push(`${name}: not callable from ${windowOf(file)} (${file})`)
      }
    }
    expect(wrong).toEqual([])
  })

  it('every command a page may call has its call in the interface', () => {
    const missing = [...COMMANDS.values()]
      .filter((row) => row.callers.length > 0 && !calls.has(row.name))
      .map((row) => row.name)
    expect(missing).toEqual([])
  })

  it.each([
    ['no_such_command', {}, 'new', 'Command no_such_command not found'],
    ['plugin:window|set_title', {}, 'new', 'command plugin:window|set_title not allowed'],
    ['open_mini_window', {}, 'fx_overlay', 'command open_mini_window is not allowed from window fx_overlay'],
    ['get_window_guard_for_point', { x: 1 }, 'new', 'command get_window_guard_for_point missing required key y'],
    ['get_window_guard_for_point', { x: 1, y: 'a' }, 'new', 'invalid args `y` for command `get_window_guard_for_point`: not integer'],
    ['stop_click', { sauce: 'x' }, 'new', 'command stop_click takes no key sauce'],
    ['stop_click', { source: null }, 'new', null],
    ['plugin:window|hide', {}, 'new', null],
  ])('the test host refuses %s %j from %s as the back end would', (cmd, args, window, refusal) => {
    expect(contractRefusal(cmd, args, window)).toBe(refusal)
  })
})
