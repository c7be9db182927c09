// Usage analytics of the main page.
//
// Analytics runs only when the program was built with a collection endpoint: the back end
// says so (`usage_analytics_enabled`) and carries each event to that endpoint itself, so the
// page never talks to another host. Without one nothing at all happens here: no set-up, no
// launch record, no event. The public IP address is never looked up, sent or stored.
//
// Every failure (back end, storage, framework) is swallowed: analytics never disturbs the
// interface.
import * as bridge from '../bridge'
import { readStorageJson, writeStorage } from './storage'

export type UsageProperties = Record<string, unknown>
export type UsageSink = (event: string, properties: UsageProperties) => void

export const LAUNCH_CACHE_KEY = 'pavro-analytics-launch-cache'
// The visitor's anonymous id and the day it was first seen (YYYY-MM-DD, local time).
export const VISITOR_KEY = 'pavro-analytics-visitor'
export const BUILD_CHANNEL = 'stable'
export const DEFAULT_INSTALL_CHANNEL = 'official_website'

export interface Environment {
  appVersion: string | null
  os: string | null
  osVersion: string | null
  arch: string | null
  installChannelSource: string | null
}

export interface LaunchRecord {
  os: string | null
  os_version: string | null
  app_version: string | null
  arch: string | null
  channel: string
  install_channel: string
  ip: null
  distinct_id: string | null
  anonymous_id: string | null
  cached_at: string
}

interface Visitor {
  id: string
  firstDay: string
}

let environment: Environment | null = null
let environmentPromise: Promise<Environment> | null = null
let visitor: Visitor | null = null
let ready = false
let setUpPromise: Promise<void> | null = null
let observer: UsageSink | null = null

// Lets tests see every event as its caller hands it over, whether analytics is on or not.
export function setUsageSink(next: UsageSink | null) {
  observer = next
}

// ----- user agent ---------------------------------------------------------------------------

export function osFromUserAgent(ua: string): string | null {
  const lower = ua.toLowerCase()
  if (lower.includes('windows')) return 'windows'
  if (lower.includes('mac os')) return 'macos'
  if (lower.includes('linux')) return 'linux'
  return null
}

export function osVersionFromUserAgent(ua: string): string | null {
  const windows = /windows nt\s*([\d.]+)/i.exec(ua)
  if (windows) return windows[1]
  const mac = /mac os x\s*([\d_]+)/i.exec(ua)
  if (mac) return mac[1].replace(/_/g, '.')
  return null
}

export function archFromUserAgent(ua: string): string | null {
  const lower = ua.toLowerCase()
  if (lower.includes('arm') || lower.includes('aarch64')) return 'arm64'
  if (['x86_64', 'win64', 'amd64', 'x64'].some((word) => lower.includes(word))) return 'x64'
  if (lower.includes('i686') || lower.includes('x86')) return 'x86'
  return null
}

// ----- small readers ------------------------------------------------------------------------

const nonEmpty = (value: unknown): string | null => {
  if (typeof value !== 'string') return null
  const trimmed = value.trim()
  return trimmed ? trimmed : null
}

async function settle<T>(call: () => Promise<T>): Promise<T | null> {
  try {
    return await call()
  } catch {
    return null
  }
}

// A first-day flag as the visitor record gives it: a flag unchanged, "true"/"false" in any
// case, 1 or 0; anything else none.
export function firstDayFlag(value: unknown): boolean | null {
  if (typeof value === 'boolean') return value
  if (typeof value === 'string') {
    const text = value.trim().toLowerCase()
    if (text === 'true') return true
    if (text === 'false') return false
    return null
  }
  if (value === 1) return true
  if (value === 0) return false
  return null
}

export function normalizeChannel(value: unknown): string {
  const text = typeof value === 'string' ? value.trim().toLowerCase() : ''
  return !text || text === 'internal' || text === 'gray' ? 'stable' : text
}

// The launch record as stored, or null when missing or not a JSON object.
export function readLaunchRecord(): Record<string, unknown> | null {
  const value = readStorageJson(LAUNCH_CACHE_KEY)
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null
}

// ----- environment and the visitor ----------------------------------------------------------

function collectEnvironment(): Promise<Environment> {
  if (environment) return Promise.resolve(environment)
  environmentPromise ??= (async () => {
    const ua = globalThis.navigator?.userAgent ?? ''
    const os = osFromUserAgent(ua)
    const appVersion = nonEmpty(await settle(bridge.appVersion))
    let osVersion: string | null = null
    if (os === 'windows') osVersion = nonEmpty(await settle(bridge.getOsVersion))
    osVersion ??= osVersionFromUserAgent(ua)
    const installChannelSource = nonEmpty(await settle(bridge.getInstallChannel))
    environment = { appVersion, os, osVersion, arch: archFromUserAgent(ua), installChannelSource }
    return environment
  })()
  return environmentPromise
}

function today(): string {
  const now = new Date()
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`
}

function randomId(): string {
  const cryptoApi = globalThis.crypto
  if (cryptoApi?.randomUUID) return cryptoApi.randomUUID()
  const bytes = new Uint8Array(16)
  cryptoApi.getRandomValues(bytes)
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
}

function loadVisitor(): Visitor {
  const stored = readStorageJson(VISITOR_KEY) as Partial<Visitor> | null
  if (stored && typeof stored.id === 'string' && stored.id && typeof stored.firstDay === 'string') {
    return { id: stored.id, firstDay: stored.firstDay }
  }
  const fresh = { id: randomId(), firstDay: today() }
  writeStorage(VISITOR_KEY, JSON.stringify(fresh))
  return fresh
}

function installChannel(env: Environment): string {
  return env.installChannelSource ?? (env.os === 'windows' ? 'unknown' : DEFAULT_INSTALL_CHANNEL)
}

function superProperties(): UsageProperties {
  const env = environment
  const intl = (() => {
    try {
      return Intl.DateTimeFormat().resolvedOptions().timeZone || null
    } catch {
      return null
    }
  })()
  return {
    app_version: env?.appVersion ?? null,
    build_channel: BUILD_CHANNEL,
    os: env?.os ?? null,
    os_version: env?.osVersion ?? null,
    arch: env?.arch ?? null,
    locale: globalThis.navigator?.language || document.documentElement.getAttribute('lang') || null,
    timezone: intl,
  }
}

// ----- operations -----------------------------------------------------------------------------

export function isAnalyticsReady(): boolean {
  return ready
}

// Sets analytics up once. Does nothing when the build has no collection endpoint.
export function initAnalytics(): Promise<void> {
  if (ready) return Promise.resolve()
  setUpPromise ??= (async () => {
    try {
      if ((await bridge.usageAnalyticsEnabled()) !== true) return
      await collectEnvironment()
      visitor = loadVisitor()
      ready = true
    } catch {
      ready = false
    } finally {
      setUpPromise = null
    }
  })()
  return setUpPromise
}

function send(event: string, properties: UsageProperties) {
  // Whatever a caller passes, no IP address leaves the page.
  const clean: UsageProperties = { ...properties }
  for (const key of ['ip', '$ip']) if (key in clean) clean[key] = null
  bridge
    .sendUsageEvent({ event, distinctId: visitor?.id ?? null, time: Date.now(), properties: clean })
    .catch(() => {})
}

// Sends one event with the super properties merged in (they win over event properties of
// the same name); dropped before set-up has finished.
export function trackUsage(event: string, properties: UsageProperties = {}) {
  try {
    observer?.(event, properties)
  } catch {
    // swallowed on purpose
  }
  if (!ready) return
  try {
    send(event, { ...properties, ...superProperties() })
  } catch {
    // swallowed on purpose
  }
}

// Builds, stores and answers the launch record; null when it could not be stored, undefined
// while analytics is off.
export async function saveLaunchInfo(record?: LaunchRecord): Promise<LaunchRecord | null | undefined> {
  if (!ready) return undefined
  try {
    const env = await collectEnvironment()
    const value: LaunchRecord = record ?? {
      os: env.os,
      os_version: env.osVersion,
      app_version: env.appVersion,
      arch: env.arch,
      channel: normalizeChannel(BUILD_CHANNEL),
      install_channel: installChannel(env),
      ip: null,
      distinct_id: visitor?.id ?? null,
      anonymous_id: visitor?.id ?? null,
      cached_at: new Date().toISOString(),
    }
    return writeStorage(LAUNCH_CACHE_KEY, JSON.stringify(value)) ? value : null
  } catch {
    return null
  }
}

// Sends "$AppStart" and then "app_launch" with the same properties.
export function trackLaunch(properties: UsageProperties) {
  if (!ready || !environment) return
  const isNewUser = visitor ? firstDayFlag(visitor.firstDay === today()) : null
  console.info('[analytics] app_launch preset $is_first_day', isNewUser)
  const channel = installChannel(environment)
  const payload: UsageProperties = {
    ...properties,
    ...(channel ? { install_channel: channel } : {}),
    ...(isNewUser === null ? {} : { is_new_user: isNewUser }),
    ...superProperties(),
  }
  for (const event of ['$AppStart', 'app_launch']) {
    try {
      send(event, payload)
    } catch {
      // the second event goes out even when the first failed
    }
  }
}

// For tests: forget everything this page learned.
export function resetAnalyticsForTests() {
  environment = null
  environmentPromise = null
  visitor = null
  ready = false
  setUpPromise = null
}
