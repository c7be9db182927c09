// Release notes of the About tab: the vendor's changelog answer turned into entries, and a
// small Markdown subset rendered to HTML. Every text is escaped before any markup is added,
// so the result can only hold h4, ul, li, p, code, strong and em elements, without
// attributes.
import { formatVersion } from '../stores/update'

export interface ChangelogEntry {
  version: string
  date: string
  notesHtml: string
}

// Where the product's web site lives, set when the front end is built; empty in a build
// without one, which links to none.
export function webOrigin(): string {
  return (import.meta.env.VITE_PAVRO_WEB_ORIGIN as string | undefined) || ''
}
// Where the release notes come from; empty in a build without one, which fetches none.
export function changelogOrigin(): string {
  return (import.meta.env.VITE_PAVRO_API_ORIGIN as string | undefined) || ''
}

export const changelogPageUrl = (origin: string = webOrigin()) => `${origin}/changelog`
export const websiteUrl = (origin: string = webOrigin()) => `${origin}/`

export function changelogUrl(locale: string, origin: string = changelogOrigin()): string {
  const query = new URLSearchParams({ channel: 'stable', limit: '3', locale: locale === 'zh-CN' ? 'zh-CN' : 'en-US' })
  return `${origin}/releases/changelog?${query.toString()}`
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c])
}

function inline(text: string): string {
  return escapeHtml(text)
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/\*([^*]+)\*/g, '<em>$1</em>')
}

export function renderNotes(markdown: string): string {
  const out: string[] = []
  let items: string[] = []
  const closeList = () => {
    if (items.length === 0) return
    out.push('<ul>', ...items.map((item) => `<li>${inline(item)}</li>`), '</ul>')
    items = []
  }
  for (const raw of markdown.replace(/\r\n/g, '\n').split('\n')) {
    const line = raw.trim()
    if (!line) {
      closeList()
      continue
    }
    const heading = /^#{1,6}\s+(.+)$/.exec(line)
    if (heading) {
      closeList()
      out.push(`<h4>${inline(heading[1].trim())}</h4>`)
      continue
    }
    const item = /^[-*+]\s+(.+)$/.exec(line) ?? /^\d+[.)]\s+(.+)$/.exec(line)
    if (item) {
      items.push(item[1].trim())
      continue
    }
    closeList()
    out.push(`<p>${inline(line)}</p>`)
  }
  closeList()
  return out.join('')
}

// The entries of a changelog answer, in the server's order; items without notes are left
// out, and an answer that is not a list gives none.
export function toEntries(answer: unknown): ChangelogEntry[] {
  if (!Array.isArray(answer)) return []
  const entries: ChangelogEntry[] = []
  for (const item of answer) {
    if (!item || typeof item !== 'object') continue
    const { version, date, content } = item as Record<string, unknown>
    const notes = typeof content === 'string' ? content.trim() : ''
    if (!notes) continue
    const notesHtml = renderNotes(notes)
    if (!notesHtml) continue
    entries.push({ version: formatVersion(version), date: typeof date === 'string' ? date : '', notesHtml })
  }
  return entries
}

export async function fetchChangelog(locale: string, fetcher: typeof fetch = fetch): Promise<ChangelogEntry[]> {
  if (!changelogOrigin()) return []
  const response = await fetcher(changelogUrl(locale))
  if (response.status < 200 || response.status > 299) throw new Error(`load changelog failed: ${response.status}`)
  return toEntries(await response.json())
}
