// The bridge against the back end's command table: every command a page calls exists and
// may be called from that page's window, every command the pages may call has its one call
// in the interface, and every call declares the answer its command gives. A row or a bridge
// call added on one side only fails here (the back end's contract test keeps contract.json
// equal to its table).
import { describe, expect, it } from 'vitest'
import backendTypes from '../types/backend.ts?raw'
import {
  ANSWERS,
  COMMANDS,
  HOST_COMMANDS,
  contractRefusal,
  parseAnswerShape,
  splitTopLevel,
  type AnswerAlternative,
} from './contract'

const sources = import.meta.glob(['../**/*.ts', '../**/*.vue', '!../**/*.test.ts', '!./fakeHost.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>

const CALL = /\b(?:invoke|updaterCall)(?:<[^(]*?>)?\(\s*'([^']+)'/g
// A call with its declared answer type: invoke<T>('name' or updaterCall<T>('name'.
const TYPED_CALL = /\b(?:invoke|updaterCall)(?:<([^(]*?)>)?\(\s*'([^']+)'/g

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

// ---------------------------------------------------------------------------------------------
// Answers: the type each call declares for its answer against the shape the back end exports.

// The interfaces and type aliases of types/backend.ts, by name: their body's text.
const declarations = new Map<string, string>()
{
  const text = backendTypes.replace(/\/\/[^\n]*/g, '')
  for (const match of text.matchAll(/export\s+interface\s+(\w+)\s*\{/g)) {
    let depth = 1
    let i = match.index + match[0].length
    for (; i < text.length && depth > 0; i++) depth += text[i] === '{' ? 1 : text[i] === '}' ? -1 : 0
    declarations.set(match[1], text.slice(match.index + match[0].length - 1, i))
  }
  for (const match of text.matchAll(/export\s+type\s+(\w+)\s*=\s*([^\n]+)/g)) declarations.set(match[1], match[2].trim())
}

// The members of an object type's body "{ a: T; b?: U; [key: string]: V }".
function objectOf(body: string): AnswerAlternative {
  const keys: string[] = []
  const known: string[] = []
  let open = false
  for (const member of splitTopLevel(body.slice(1, -1).replace(/\n/g, ';'), ';')) {
    if (member.startsWith('[')) open = true
    const named = /^(?:readonly\s+)?([A-Za-z_$][\w$]*)(\?)?\s*:/.exec(member)
    if (!named) continue
    known.push(named[1])
    if (!named[2]) keys.push(named[1])
  }
  return { kind: 'object', keys, known: open ? null : known }
}

// The answer shape a TypeScript type declares. "unknown" (or no type) declares nothing the
// page reads: it is "any"; "undefined" is an answer the wrapper drops (the update calls).
function declaredShape(type: string): AnswerAlternative[] {
  const alternatives = splitTopLevel(type, '|')
  if (alternatives.length > 1) return alternatives.flatMap(declaredShape)
  const t = type.trim()
  if (t === 'unknown' || t === 'undefined' || t === 'any') return [{ kind: 'any' }]
  if (t === 'null') return [{ kind: 'null' }]
  if (t === 'boolean' || t === 'true' || t === 'false') return [{ kind: 'boolean' }]
  if (t === 'number') return [{ kind: 'number' }]
  if (t === 'string' || /^'[^']*'$/.test(t)) return [{ kind: 'string' }]
  if (t.startsWith('{')) return [objectOf(t)]
  const array = /^(.+)\[\]$/.exec(t) ?? /^Array<(.+)>$/.exec(t)
  if (array) return [{ kind: 'array', element: declaredShape(array[1]) }]
  if (/^(Record|Partial)</.test(t)) return [{ kind: 'object', keys: [], known: null }]
  const declared = declarations.get(t)
  if (declared !== undefined) return declaredShape(declared)
  throw new Error(`cannot read the type ${t}`)
}

const kinds = (shape: AnswerAlternative[]) => [...new Set(shape.map((alt) => alt.kind))].sort().join('|')

// Why a declared answer type does not describe what the back end answers, or null when it
// does: the same kinds (integer and number alike), an object's members the page counts on
// always there and every member the back end always sends known to the page, an array's
// elements alike where both describe them. A type that declares nothing ("any") fits any
// answer; an answer the back end does not describe needs such a type.
function answerDifference(declared: AnswerAlternative[], answer: AnswerAlternative[]): string | null {
  if (declared.some((alt) => alt.kind === 'any')) return null
  if (answer.some((alt) => alt.kind === 'any')) return 'the back end does not describe it: declare unknown'
  if (kinds(declared) !== kinds(answer)) return `declares ${kinds(declared)}, answers ${kinds(answer)}`
  for (const mine of declared) {
    const theirs = answer.find((alt) => alt.kind === mine.kind)!
    if (mine.kind === 'object' && theirs.kind === 'object') {
      const notSent = mine.keys.filter((key) => !theirs.keys.includes(key))
      if (notSent.length > 0) return `counts on ${notSent.join(', ')}, which the answer does not always have`
      const unknown = mine.known === null ? [] : theirs.keys.filter((key) => !mine.known!.includes(key))
      if (unknown.length > 0) return `does not know ${unknown.join(', ')}, which the answer always has`
    }
    if (mine.kind === 'array' && theirs.kind === 'array' && mine.element && theirs.element) {
      const inner = answerDifference(mine.element, theirs.element)
      if (inner) return `its elements: ${inner}`
    }
  }
  return null
}

describe('the answers of the page/back-end contract', () => {
  const typed: Array<{ name: string; type: string; file: string }> = []
  for (const [file, text] of Object.entries(sources)) {
    for (const match of text.matchAll(TYPED_CALL)) typed.push({ name: match[2], type: match[1] ?? 'unknown', file })
  }

  it('reads the declared types of the calls it checks', () => {
    const declared = (name: string) => typed.find((call) => call.name === name)?.type
    expect(declared('get_status')).toBe('StatusResponse')
    expect(declared('plugin:window|inner_size')).toBe('{ width: number; height: number }')
    expect(declaredShape('RecordingResult')).toEqual([
      {
        kind: 'object',
        keys: ['sessionId', 'status'],
        known: expect.arrayContaining(['sessionId', 'runId', 'stopReason', 'hookMouseEvents']),
      },
    ])
    expect(declaredShape('WindowGuardSpec | null').map((alt) => alt.kind)).toEqual(['object', 'null'])
  })

  it('every command answers in a described shape', () => {
    const wrong: string[] = []
    for (const [name, shape] of ANSWERS) {
      try {
        parseAnswerShape(shape)
      } catch {
        wrong.push(`${name}: ${shape}`)
      }
    }
    expect(wrong).toEqual([])
  })

  it("every call declares the answer the back end's table says it gives", () => {
    const wrong: string[] = []
    for (const call of typed) {
      const answer = ANSWERS.get(call.name)
      if (answer === undefined) continue // a name the back end lacks fails the test above
      const difference = answerDifference(declaredShape(call.type), parseAnswerShape(answer))
      if (difference) wrong.push(`${call.name} in ${call.file}: invoke<${call.type}> but it answers ${answer}: ${difference}`)
    }
    expect(wrong).toEqual([])
  })

  it.each([
    ['string | null', 'string|null', null],
    ["'Idle' | 'Running'", 'string', null],
    ['unknown', 'object{x,y}', null],
    ['null', 'any', 'the back end does not describe it: declare unknown'],
    ['boolean', 'null', 'declares boolean, answers null'],
    ['string', 'string|null', 'declares string, answers null|string'],
    ['{ x: number; y: number }', 'object{x,y}', null],
    ['{ x: number; y: number }', 'object{x}', 'counts on y, which the answer does not always have'],
    ['{ x: number; y?: number }', 'object{x,y,z}', 'does not know z, which the answer always has'],
    ['CaptureTemplateAnswer', 'object{template_ref,template_path,template_w}', null],
    ['HotkeyRegisterFailedPayload[]', 'array<object{hotkey,reason}>', null],
    ['HotkeyRegisterFailedPayload[]', 'array<object{hotkey,reason,code}>', 'its elements: does not know code, which the answer always has'],
  ])('declared %s against the answer %s', (type, answer, difference) => {
    expect(answerDifference(declaredShape(type), parseAnswerShape(answer))).toBe(difference)
  })
})
