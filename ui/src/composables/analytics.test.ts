import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import {
  LAUNCH_CACHE_KEY,
  VISITOR_KEY,
  archFromUserAgent,
  firstDayFlag,
  initAnalytics,
  normalizeChannel,
  osFromUserAgent,
  osVersionFromUserAgent,
  resetAnalyticsForTests,
  saveLaunchInfo,
  trackLaunch,
  trackUsage,
} from './analytics'

let host: FakeHost
const sent = () => host.argsOf('send_usage_event').map((args) => args.event as { event: string; distinctId: string; properties: Record<string, unknown> })

function start(enabled: boolean | Error, extra: Record<string, unknown> = {}) {
  host = installFakeHost({
    usage_analytics_enabled: () => {
      if (enabled instanceof Error) throw enabled.message
      return enabled
    },
    'plugin:app|version': '1.4.0',
    get_install_channel: null,
    ...extra,
  })
}

beforeEach(() => {
  localStorage.clear()
  resetAnalyticsForTests()
  vi.spyOn(console, 'info').mockImplementation(() => {})
})

afterEach(() => {
  host.uninstall()
})

describe('without a collection endpoint', () => {
  it.each<[string, boolean | Error]>([
    ['the build has none', false],
    ['the back end cannot say', new Error('unreachable')],
  ])('%s: only the question is asked; no set-up, launch record or event', async (_, enabled) => {
    start(enabled)
    await initAnalytics()
    expect(await saveLaunchInfo()).toBeUndefined()
    trackLaunch({ launch_reason: 'app_start', ip: null })
    trackUsage('skill_switch', { from_skill: 'auto_click', to_skill: 'record', source: 'palette' })
    await Promise.resolve()
    expect(host.names()).toEqual(['usage_analytics_enabled'])
    expect(localStorage.getItem(LAUNCH_CACHE_KEY)).toBeNull()
    expect(localStorage.getItem(VISITOR_KEY)).toBeNull()
  })
})

describe('with a collection endpoint', () => {
  it('drops events before set-up and sends them after, super properties winning', async () => {
    start(true)
    const ready = initAnalytics()
    trackUsage('overlay_open', { overlay: 'settings' })
    await ready
    trackUsage('overlay_open', { overlay: 'feedback', locale: 'xx', build_channel: 'mine' })
    await Promise.resolve()
    const events = sent()
    expect(events).toHaveLength(1)
    expect(events[0].event).toBe('overlay_open')
    expect(events[0].properties).toMatchObject({ overlay: 'feedback', build_channel: 'stable', app_version: '1.4.0' })
    expect(events[0].properties.locale).not.toBe('xx')
    expect(events[0].distinctId).toMatch(/\S{16,}/)
  })

  it('launch: the record is stored without an address and both launch events carry the same properties', async () => {
    start(true)
    await initAnalytics()
    const record = await saveLaunchInfo()
    expect(record).toMatchObject({ ip: null, install_channel: 'official_website', channel: 'stable', app_version: '1.4.0' })
    expect(record!.distinct_id).toBe(record!.anonymous_id)
    expect(JSON.parse(localStorage.getItem(LAUNCH_CACHE_KEY)!)).toEqual(record)

    trackLaunch({ launch_reason: 'app_start', ip: '198.51.100.7' })
    await Promise.resolve()
    const [appStart, appLaunch] = sent()
    expect([appStart.event, appLaunch.event]).toEqual(['$AppStart', 'app_launch'])
    expect(appLaunch.properties).toEqual(appStart.properties)
    expect(appStart.properties).toMatchObject({ launch_reason: 'app_start', ip: null, install_channel: 'official_website', is_new_user: true })
    expect(JSON.stringify(sent())).not.toContain('198.51.100.7')
    // No IP lookup of any kind: the page only talked to its own back end.
    expect(host.names().filter((name) => !['usage_analytics_enabled', 'plugin:app|version', 'get_install_channel', 'send_usage_event'].includes(name))).toEqual([])
  })

  it('a failing event does not stop the next one', async () => {
    start(true)
    await initAnalytics()
    host.fail('send_usage_event', 'collector down')
    trackLaunch({ launch_reason: 'app_start', ip: null })
    await Promise.resolve()
    expect(sent().map((e) => e.event)).toEqual(['$AppStart', 'app_launch'])
  })
})

describe('environment readers', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'macos', '10.15.7', null],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux', null, 'x64'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows', '10.0', 'x64'],
    ['Mozilla/5.0 (X11; Linux aarch64)', 'linux', null, 'arm64'],
    ['Mozilla/5.0 (X11; Linux i686)', 'linux', null, 'x86'],
  ])('%s', (ua, os, version, arch) => {
    expect([osFromUserAgent(ua), osVersionFromUserAgent(ua), archFromUserAgent(ua)]).toEqual([os, version, arch])
  })

  it.each<[unknown, boolean | null]>([
    [true, true],
    [' TRUE ', true],
    ['false', false],
    [1, true],
    [0, false],
    [2, null],
    ['yes', null],
  ])('first-day flag %j gives %j', (value, flag) => {
    expect(firstDayFlag(value)).toBe(flag)
  })

  it.each([
    ['gray', 'stable'],
    ['internal', 'stable'],
    ['', 'stable'],
    [' Beta ', 'beta'],
  ])('channel %j is stored as %j', (raw, channel) => {
    expect(normalizeChannel(raw)).toBe(channel)
  })
})
