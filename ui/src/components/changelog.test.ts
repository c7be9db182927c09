import { describe, expect, it, vi } from 'vitest'
import { changelogUrl, fetchChangelog, renderNotes, toEntries } from './changelog'

const ALLOWED = new Set(['H4', 'UL', 'LI', 'P', 'CODE', 'STRONG', 'EM'])

// Every element the HTML would create, as the page inserts it.
function elements(html: string): Element[] {
  const host = document.createElement('div')
  host.innerHTML = html
  return Array.from(host.querySelectorAll('*'))
}

describe('release notes', () => {
  it('render headings, lists, paragraphs and inline marks', () => {
    const notes = ['## What is new', '- **Faster** matching', '- keeps `a<b` as text', 'Thanks for waiting.'].join('\r\n')
    expect(renderNotes(notes)).toBe(
      '<h4>What is new</h4><ul><li><strong>Faster</strong> matching</li><li>keeps <code>a&lt;b</code> as text</li></ul><p>Thanks for waiting.</p>',
    )
    expect(renderNotes('1. one\n2) two\n\n* three\n+ four\n*soft* and ** none')).toBe(
      '<ul><li>one</li><li>two</li></ul><ul><li>three</li><li>four</li></ul><p><em>soft</em> and ** none</p>',
    )
  })

  it.each([
    '<script>alert(1)</script>',
    '<img src=x onerror="alert(1)">',
    '- <a href="javascript:alert(1)">**link**</a>',
    '# <b style="color:red" onclick=\'x()\'>title</b>',
    '`<iframe src=//evil>` *<svg onload=alert(1)>*',
  ])('only the allowed tags, without attributes, come out of %s', (notes) => {
    const html = renderNotes(notes)
    for (const el of elements(html)) {
      expect(ALLOWED.has(el.tagName)).toBe(true)
      expect(el.attributes).toHaveLength(0)
    }
    expect(html).not.toMatch(/<(?!\/?(h4|ul|li|p|code|strong|em)>)/)
  })
})

describe('changelog answer', () => {
  it('keeps the order, formats versions and drops items without notes', () => {
    const entries = toEntries([
      { version: 'V1.4.0', date: '2026-12-01', content: '- one' },
      { version: '1.3.0', content: '   ' },
      { version: '1.2.0' },
      { version: '', content: 'plain' },
      'junk',
    ])
    expect(entries).toEqual([
      { version: 'v1.4.0', date: '2026-12-01', notesHtml: '<ul><li>one</li></ul>' },
      { version: 'v-', date: '', notesHtml: '<p>plain</p>' },
    ])
    expect(toEntries({ version: '1.0.0', content: 'x' })).toEqual([])
  })

  it('is asked for in the page language and fails on a bad status', async () => {
    expect(changelogUrl('zh-CN', 'https://h')).toBe('https://h/releases/changelog?channel=stable&limit=3&locale=zh-CN')
    expect(changelogUrl('fr', 'https://h')).toBe('https://h/releases/changelog?channel=stable&limit=3&locale=en-US')
    const fetcher = vi.fn(async () => new Response('[]', { status: 503 }))
    vi.stubEnv('VITE_PAVRO_API_ORIGIN', 'https://h')
    await expect(fetchChangelog('en-US', fetcher as never)).rejects.toThrow('load changelog failed: 503')
    // A build without a release-notes origin asks nobody.
    vi.stubEnv('VITE_PAVRO_API_ORIGIN', '')
    fetcher.mockClear()
    await expect(fetchChangelog('en-US', fetcher as never)).resolves.toEqual([])
    expect(fetcher).not.toHaveBeenCalled()
    vi.unstubAllEnvs()
  })
})
