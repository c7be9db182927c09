import { describe, expect, it, vi } from 'vitest'
import { calendarDaysBetween, formatRecordingTime, recordUsageId, recordingListItems } from './recordingList'

// Local times here are New York's, which has daylight-saving changes to cross.
vi.stubEnv('TZ', 'America/New_York')

// A local wall-clock time.
const local = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s)
const iso = (date: Date) => date.toISOString()

describe('time of a recording', () => {
  const now = local(2026, 12, 14, 9, 30) // a Monday

  it.each<[string, string | null, string, string]>([
    ['today', iso(local(2026, 12, 14, 14, 5, 9)), '14:05:09', '14:05:09'],
    ['just after midnight', iso(local(2026, 12, 14, 0, 0, 1)), '00:00:01', '00:00:01'],
    ['yesterday', iso(local(2026, 12, 13, 14, 5, 9)), 'Yesterday 14:05:09', '昨天 14:05:09'],
    ['three days ago', iso(local(2026, 12, 11, 14, 5, 9)), 'Fri 14:05:09', '星期五 14:05:09'],
    ['six days ago', iso(local(2026, 12, 8, 8, 0, 0)), 'Tue 08:00:00', '星期二 08:00:00'],
    ['a week ago', iso(local(2026, 12, 7, 8, 0, 0)), 'Dec 7', '12月7日'],
    ['ten days ago', iso(local(2026, 12, 4, 14, 5, 9)), 'Dec 4', '12月4日'],
    ['tomorrow', iso(local(2026, 12, 15, 8, 0, 0)), 'Dec 15', '12月15日'],
    ['no start', null, '-', '-'],
    ['a start that is not a date', 'soon', '-', '-'],
  ])('%s', (_name, start, en, zh) => {
    expect(formatRecordingTime(start, 'en-US', now)).toBe(en)
    expect(formatRecordingTime(start, 'zh-CN', now)).toBe(zh)
    expect(formatRecordingTime(start, 'ZH-tw', now)).toBe(zh)
  })

  it.each<[string, Date, Date, string]>([
    // 8 March: clocks go forward, the day has 23 hours.
    ['spring forward', local(2026, 3, 7, 23, 30), local(2026, 3, 8, 10), 'Yesterday 23:30:00'],
    ['spring forward, just after midnight', local(2026, 3, 8, 0, 10), local(2026, 3, 9, 0, 5), 'Yesterday 00:10:00'],
    // 1 November: clocks go back, the day has 25 hours.
    ['fall back', local(2026, 10, 31, 0, 30), local(2026, 11, 1, 23, 45), 'Yesterday 00:30:00'],
    ['fall back, late evening', local(2026, 11, 1, 23, 50), local(2026, 11, 2, 0, 1), 'Yesterday 23:50:00'],
  ])('yesterday stays yesterday across a daylight-saving change: %s', (_name, start, today, expected) => {
    expect(new Date(2026, 2, 8, 12).getTimezoneOffset()).not.toBe(new Date(2026, 2, 7, 12).getTimezoneOffset())
    expect(formatRecordingTime(iso(start), 'en-US', today)).toBe(expected)
    expect(calendarDaysBetween(start, today)).toBe(1)
  })
})

describe('the list', () => {
  const now = local(2026, 12, 14, 16)
  const session = (sessionId: string, startedAt: string, order: number | null) => ({ sessionId, startedAt, order })

  it('lists the five newest, newest first, labelled with their numbers', () => {
    const sessions = [
      session('a', iso(local(2026, 12, 14, 9)), 1),
      session('none', '', null),
      session('c', iso(local(2026, 12, 14, 11)), 3),
      session('b', iso(local(2026, 12, 14, 10)), 2),
      session('e', iso(local(2026, 12, 14, 13)), 5),
      session('d', iso(local(2026, 12, 14, 12)), 4),
    ]
    const items = recordingListItems(sessions, 'Recording', 'en-US', now)
    expect(items.map((item) => [item.id, item.label, item.timeLabel])).toEqual([
      ['e', 'Recording 5', '13:00:00'],
      ['d', 'Recording 4', '12:00:00'],
      ['c', 'Recording 3', '11:00:00'],
      ['b', 'Recording 2', '10:00:00'],
      ['a', 'Recording 1', '09:00:00'],
    ])
    const withoutOrder = recordingListItems([session('x', '', null)], 'Recording', 'en-US', now)
    expect(withoutOrder).toEqual([{ id: 'x', createdAt: null, order: null, label: 'Recording', timeLabel: '-' }])
  })

  it('reports a chosen recording by its start second and number', () => {
    expect(recordUsageId({ createdAt: '2026-12-14T10:00:05.900Z', order: 3 })).toBe('rec_1797242405_003')
    expect(recordUsageId({ createdAt: null, order: null }, 1_700_000_000_999)).toBe('rec_1700000000_001')
  })
})
