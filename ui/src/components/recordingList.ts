// The recording picker's list: the kept recordings newest first, their labels and the time
// each one started, told the way people say it ("14:05:09", "Yesterday 14:05:09",
// "Fri 14:05:09", "Dec 4").
import type { StoredRecording } from '../stores/recording'

export const MAX_LISTED = 5

export interface RecordingListItem {
  id: string
  createdAt: string | null
  order: number | null
  label: string
  timeLabel: string
}

const WEEKDAYS_EN = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat']
const WEEKDAYS_ZH = ['星期日', '星期一', '星期二', '星期三', '星期四', '星期五', '星期六']
const MONTHS_EN = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']
const DAY_MS = 86_400_000

const isChinese = (locale: string) => locale.toLowerCase().startsWith('zh')
const pad2 = (n: number) => String(n).padStart(2, '0')

function parseTime(text: string | null | undefined): Date | null {
  if (typeof text !== 'string' || !text) return null
  const ms = Date.parse(text)
  return Number.isFinite(ms) ? new Date(ms) : null
}

// Calendar days from one local date to another. Counting on the dates themselves (not on the
// milliseconds between two midnights) keeps a 23- or 25-hour day one day long.
export function calendarDaysBetween(from: Date, to: Date): number {
  const a = Date.UTC(from.getFullYear(), from.getMonth(), from.getDate())
  const b = Date.UTC(to.getFullYear(), to.getMonth(), to.getDate())
  return Math.round((b - a) / DAY_MS)
}

export function formatRecordingTime(startedAt: string | null | undefined, locale: string, now: Date = new Date()): string {
  const start = parseTime(startedAt)
  if (!start) return '-'
  const zh = isChinese(locale)
  const time = `${pad2(start.getHours())}:${pad2(start.getMinutes())}:${pad2(start.getSeconds())}`
  const days = calendarDaysBetween(start, now)
  if (days === 0) return time
  if (days === 1) return `${zh ? '昨天' : 'Yesterday'} ${time}`
  if (days >= 2 && days <= 6) return `${(zh ? WEEKDAYS_ZH : WEEKDAYS_EN)[start.getDay()]} ${time}`
  return zh ? `${start.getMonth() + 1}月${start.getDate()}日` : `${MONTHS_EN[start.getMonth()]} ${start.getDate()}`
}

// The picker's items: newest first (a recording without a start time counts as the oldest),
// at most five.
export function recordingListItems(
  sessions: Iterable<Pick<StoredRecording, 'sessionId' | 'startedAt' | 'order'>>,
  title: string,
  locale: string,
  now: Date = new Date(),
): RecordingListItem[] {
  const time = (item: RecordingListItem) => parseTime(item.createdAt)?.getTime() ?? 0
  return [...sessions]
    .map((session) => {
      const order = typeof session.order === 'number' && Number.isFinite(session.order) ? session.order : null
      const createdAt = typeof session.startedAt === 'string' && session.startedAt ? session.startedAt : null
      return {
        id: session.sessionId,
        createdAt,
        order,
        label: order === null ? title : `${title} ${order}`,
        timeLabel: formatRecordingTime(createdAt, locale, now),
      }
    })
    .sort((a, b) => time(b) - time(a))
    .slice(0, MAX_LISTED)
}

// The id a chosen recording is reported under: its start second and its number.
export function recordUsageId(item: Pick<RecordingListItem, 'createdAt' | 'order'>, now: number = Date.now()): string {
  const second = Math.floor((parseTime(item.createdAt)?.getTime() ?? now) / 1000)
  return `rec_${second}_${String(item.order ?? 1).padStart(3, '0')}`
}
