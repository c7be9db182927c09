import { afterEach, describe, expect, it, vi } from 'vitest'
import { CommandError, invoke, listen } from './index'

function host(answer: string) {
  const postMessage = vi.fn(async (_message: string) => answer)
  window.webkit = { messageHandlers: { pavro: { postMessage } } }
  return postMessage
}

afterEach(() => {
  delete window.webkit
})

describe('invoke', () => {
  it('sends the command and its arguments and resolves with the answer', async () => {
    const post = host('1{"status":"Idle","reason":null}')
    await expect(invoke('get_status', { a: 1 })).resolves.toEqual({ status: 'Idle', reason: null })
    expect(JSON.parse(post.mock.calls[0][0])).toEqual({ cmd: 'get_status', args: { a: 1 } })
  })

  it.each([
    ['a text error', '0"Command x not found"', 'Command x not found'],
    ['an error object', '0{"error_code":"E","message":"m"}', { error_code: 'E', message: 'm' }],
  ])('rejects with %s', async (_name, answer, value) => {
    host(answer)
    const error = await invoke('x').catch((e: unknown) => e)
    expect(error).toBeInstanceOf(CommandError)
    expect((error as CommandError).value).toEqual(value)
  })

  it('rejects when the page has no host', async () => {
    await expect(invoke('get_status')).rejects.toBeInstanceOf(CommandError)
  })
})

describe('listen', () => {
  it('delivers events until unlistened, and one failing listener does not stop the others', () => {
    const seen: unknown[] = []
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const stopBad = listen('e', () => {
      throw new Error('bad')
    })
    const stop = listen('e', (p) => seen.push(p))
    window.__PAVRO__!.event('e', 1)
    stop()
    window.__PAVRO__!.event('e', 2)
    stopBad()
    expect(seen).toEqual([1])
  })
})
