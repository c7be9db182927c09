// The only module that knows how pages talk to the back end.
//
// A command is one message to the host's "pavro" handler: the JSON text {"cmd", "args"}.
// The host answers a text whose first character says how it went ("1" answered, "0"
// failed) followed by the JSON of the answer or of the error. Events arrive through
// window.__PAVRO__.event(name, payload), which the host calls.
//
// Every back-end command the interface uses has one wrapper below, named after the command
// in lower camel case. A wrapper passes the answer or the error value on unchanged (the
// caller decides what a failure means), except the update wrappers, which never reject.

import type {
  AppConfig,
  CaptureRect,
  CaptureTemplateAnswer,
  CloseButtonBehavior,
  ConfigPatch,
  FeedbackPayload,
  UsageEvent,
  FunctionKeyMode,
  HotkeyRegisterFailedPayload,
  RecordedEvent,
  RecordingReplayRequest,
  RecordingResult,
  RecordingSession,
  StoredRecordings,
  RunState,
  StartRecordingOptions,
  StatusResponse,
  UpdateCheckResult,
  UpdaterCallResult,
  UpdaterPayload,
  WindowGuardSpec,
} from '../types/backend'

type Handler = (payload: unknown) => void

interface HostMessageHandler {
  postMessage(message: string): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { pavro?: HostMessageHandler } }
    __PAVRO__?: { event(name: string, payload: unknown): void }
  }
}

const listeners = new Map<string, Set<Handler>>()

window.__PAVRO__ = {
  event(name: string, payload: unknown) {
    for (const handler of [...(listeners.get(name) ?? [])]) {
      try {
        handler(payload)
      } catch (error) {
        console.warn(`listener of ${name} failed`, error)
      }
    }
  },
}

export const HOST_UNREACHABLE = 'the back end is not reachable from this page'

// Calls a back-end command; resolves with its answer or rejects with the command's error
// value as the back end gave it (a text, or an object such as {error_code}).
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const host = window.webkit?.messageHandlers?.pavro
  if (!host) throw HOST_UNREACHABLE
  const text = String(await host.postMessage(JSON.stringify({ cmd, args })))
  let value: unknown
  try {
    value = JSON.parse(text.slice(1))
  } catch {
    throw `malformed answer to ${cmd}`
  }
  if (text[0] === '1') return value as T
  throw value
}

// Listens to a back-end event; answers the function that stops listening.
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let set = listeners.get(event)
  if (!set) {
    set = new Set()
    listeners.set(event, set)
  }
  const entry = handler as Handler
  set.add(entry)
  return () => set!.delete(entry)
}

// The URL under which a page may load a local file of the two allowed folders.
export function convertFileSrc(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`
}

// ---------------------------------------------------------------------------------------------
// Error codes

const CODE_RUN = /[A-Z_]{3,}/

function textOf(value: unknown): string {
  if (value === null || value === undefined) return ''
  if (typeof value === 'string') return value
  if (value instanceof Error) return String(value)
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value)
    } catch {
      return String(value)
    }
  }
  return String(value)
}

// The error code of a failed command as the interface reads it: the first run of three or
// more capitals and underscores, else the two lower-case permission codes, else the whole
// text in upper case.
export function commandErrorCode(value: unknown): string {
  const text = textOf(value)
  const run = CODE_RUN.exec(text)
  if (run) return run[0]
  if (text.includes('input_monitoring_permission_denied')) return 'INPUT_MONITORING_PERMISSION_DENIED'
  if (text.includes('accessibility_permission_denied')) return 'ACCESSIBILITY_PERMISSION_DENIED'
  return text.toUpperCase()
}

// The error code of a failed update command: its error_code (or errorCode) member, else
// "unknown".
export function updaterErrorCode(value: unknown): string {
  if (value === null || typeof value !== 'object') return 'unknown'
  for (const key of ['error_code', 'errorCode']) {
    if (key in value) {
      const member = (value as Record<string, unknown>)[key]
      return member === null || member === undefined ? 'unknown' : String(member)
    }
  }
  return 'unknown'
}

// ---------------------------------------------------------------------------------------------
// Command wrappers

// {source} when the caller gives a non-empty text, else {}.
function sourceArgs(source?: string | null): Record<string, unknown> {
  return typeof source === 'string' && source !== '' ? { source } : {}
}

export const getConfig = () => invoke<AppConfig>('get_config')
// The click run's status; read while an auto-click run is shown as running, so a run that
// the back end ended by itself (maximum duration, panic) does not stay shown as running.
export const getStatus = () => invoke<StatusResponse>('get_status')
// Every kind of run as the back end sees it; a page that loads shows what still runs.
export const getRunState = () => invoke<RunState>('get_run_state')
export const setConfig = (patch: ConfigPatch) => invoke<AppConfig>('set_config', patch as Record<string, unknown>)
export const startClickUnlimited = () => invoke<StatusResponse>('start_click_unlimited')
export const stopClick = (source?: string | null) => invoke<StatusResponse>('stop_click', sourceArgs(source))
export const setTargetSpec = (spec: unknown, meta: unknown | null) => invoke<null>('set_target_spec', { spec, meta })
export const runRuntimeTask = (taskInput: string) => invoke<null>('run_runtime_task', { taskInput })
export const stopRuntimeTask = (source?: string | null) => invoke<null>('stop_runtime_task', sourceArgs(source))
export const getWindowGuardForPoint = (x: number, y: number) =>
  invoke<WindowGuardSpec | null>('get_window_guard_for_point', { x, y })
export const captureTemplate = (input: { rect: CaptureRect; imageRef?: string | null }) =>
  invoke<CaptureTemplateAnswer>('capture_template', { input })
export const deleteTemplate = (templateRef: string) => invoke<null>('delete_template', { templateRef })
export const showFxCaptureOverlay = () => invoke<null>('show_fx_capture_overlay')
export const hideFxCaptureOverlay = () => invoke<null>('hide_fx_capture_overlay')
export const submitFxCaptureRect = (rect: CaptureRect, imageRef?: string | null) =>
  invoke<null>('submit_fx_capture_rect', imageRef === undefined ? { rect } : { rect, imageRef })
export const startRecording = (options?: StartRecordingOptions | null) =>
  invoke<RecordingSession>('start_recording', options ? { options } : {})
export const stopRecording = (source?: string | null) => invoke<RecordingResult>('stop_recording', sourceArgs(source))
export const pushRecordingEvent = (event: RecordedEvent) => invoke<null>('push_recording_event', { event })
export const startRecordingReplay = (request: RecordingReplayRequest) =>
  invoke<{ replayRunId: number }>('start_recording_replay', { request })
export const stopRecordingReplay = (source?: string | null) => invoke<null>('stop_recording_replay', sourceArgs(source))
// The kept recordings on disk: `sessions` is null when nothing was ever stored there.
export const loadRecordings = () => invoke<StoredRecordings>('load_recordings')
export const saveRecordings = (sessions: Record<string, unknown>, orderSeq: number | null) =>
  invoke<null>('save_recordings', { sessions, orderSeq })
export const takeHotkeyRegisterFailures = () => invoke<HotkeyRegisterFailedPayload[]>('take_hotkey_register_failures')
export const setHotkeyCaptureMode = (enabled: boolean) => invoke<null>('set_hotkey_capture_mode', { enabled })
export const getFunctionKeyMode = () => invoke<FunctionKeyMode>('get_function_key_mode')
export const checkAccessibilityPermission = () => invoke<boolean>('check_accessibility_permission')
export const checkScreenRecordingPermission = () => invoke<boolean>('check_screen_recording_permission')
export const checkInputMonitoringPermission = () => invoke<boolean>('check_input_monitoring_permission')
export const openAccessibilitySettings = () => invoke<null>('open_accessibility_settings')
export const openScreenRecordingSettings = () => invoke<null>('open_screen_recording_settings')
export const openInputMonitoringSettings = () => invoke<null>('open_input_monitoring_settings')
export const getPlatform = () => invoke<string>('get_platform')
export const getOsVersion = () => invoke<string | null>('get_os_version')
export const getInstallChannel = () => invoke<string | null>('get_install_channel')
export const openExternalUrl = (url: string) => invoke<null>('open_external_url', { url })
export const minimizeToTray = () => invoke<null>('minimize_to_tray')
export const exitApp = () => invoke<null>('exit_app')
export async function submitFeedback(payload: FeedbackPayload): Promise<void> {
  await invoke<null>('submit_feedback', { payload })
}
// Whether the build has a feedback service; without one the form sends nothing.
export const feedbackConfigured = () => invoke<boolean>('feedback_configured')
// Usage analytics: whether this build has a collection endpoint, and one event to carry there.
export const usageAnalyticsEnabled = () => invoke<boolean>('usage_analytics_enabled')
export const sendUsageEvent = (event: UsageEvent) => invoke<null>('send_usage_event', { event })

// The rest of the back end's table: commands the toolbar does not use today, each with its
// wrapper so that the bridge covers every command a page may call.
export const startClick = () => invoke<StatusResponse>('start_click')
export const stopPanic = () => invoke<StatusResponse>('stop_panic')
export const listIntents = () => invoke<unknown>('list_intents')
export const getCurrentIntent = () => invoke<unknown>('get_current_intent')
export const getIntentSummary = () => invoke<unknown>('get_intent_summary')
export const setCurrentIntent = (intentId: string) => invoke<unknown>('set_current_intent', { intentId })
export const getTargetSpec = () => invoke<unknown>('get_target_spec')
export const getStrategy = () => invoke<unknown>('get_strategy')
export const setStrategy = (strategy: { id: string; params?: Record<string, unknown> }) =>
  invoke<unknown>('set_strategy', { strategy })
export const listStrategies = () => invoke<unknown>('list_strategies')
export const listScreens = () => invoke<unknown>('list_screens')
export const pickTargetOnce = (options: { windowAnchored?: boolean; captureSnapshot?: boolean } = {}) =>
  invoke<unknown>('pick_target_once', options)
export const cancelPickTarget = () => invoke<unknown>('cancel_pick_target')
export const getCursorPosition = () => invoke<{ x: number; y: number }>('get_cursor_position')
export const getMouseMoveTick = () => invoke<unknown>('get_mouse_move_tick')
export const diagnoseKeyboardHook = (durationMs?: number) =>
  invoke<unknown>('diagnose_keyboard_hook', durationMs === undefined ? {} : { durationMs })
export const requestAccessibilityPermission = () => invoke<boolean>('request_accessibility_permission')
export const requestScreenRecordingPermission = () => invoke<boolean>('request_screen_recording_permission')
export const requestInputMonitoringPermission = () => invoke<boolean>('request_input_monitoring_permission')
export const openLogDir = () => invoke<null>('open_log_dir')
export const openMiniWindow = () => invoke<null>('open_mini_window')

// Update commands answer an UpdaterCallResult and never reject.
async function updaterCall<T>(cmd: string, args: Record<string, unknown> = {}, keep = false): Promise<UpdaterCallResult<T>> {
  try {
    const value = await invoke<T>(cmd, args)
    return { ok: true, value: (keep ? value : undefined) as T }
  } catch (error) {
    return { ok: false, error: { error_code: updaterErrorCode(error) } }
  }
}

export const checkUpdate = () => updaterCall<UpdateCheckResult>('check_update', {}, true)
export const downloadUpdate = () => updaterCall<undefined>('download_update')
export const downloadAndInstall = () => updaterCall<undefined>('download_and_install')
// Whether the build has a release endpoint; without one nothing is ever checked.
export const updaterConfigured = () => invoke<boolean>('updater_configured')
export const setAutoUpdateEnabled = (enabled: boolean) => updaterCall<undefined>('set_auto_update_enabled', { enabled })

// The updater's two events: the callback gets the payload alone, and only a truthy one.
function listenTruthy<T>(event: string, callback: (payload: T) => void): Promise<() => void> {
  return Promise.resolve(
    listen<T>(event, (payload) => {
      if (payload) callback(payload)
    }),
  )
}

export const onUpdaterStatus = (callback: (status: string) => void) => listenTruthy<string>('updater.status', callback)
export const onUpdaterPayload = (callback: (payload: UpdaterPayload) => void) =>
  listenTruthy<UpdaterPayload>('updater.payload', callback)

// ---------------------------------------------------------------------------------------------
// The framework's own operations this page uses

export const currentWindow = {
  minimize: () => invoke<null>('plugin:window|minimize'),
  hide: () => invoke<null>('plugin:window|hide'),
  close: () => invoke<null>('plugin:window|close'),
  setDecorations: (decorations: boolean) => invoke<null>('plugin:window|set_decorations', { value: decorations }),
  setShadow: (shadow: boolean) => invoke<null>('plugin:window|set_shadow', { value: shadow }),
  setSize: (width: number, height: number) => invoke<null>('plugin:window|set_size', { width, height }),
  setAlwaysOnTop: (value: boolean) => invoke<null>('plugin:window|set_always_on_top', { value }),
  startDragging: () => invoke<null>('plugin:window|start_dragging'),
  innerPosition: () => invoke<{ x: number; y: number }>('plugin:window|inner_position'),
  innerSize: () => invoke<{ width: number; height: number }>('plugin:window|inner_size'),
  scaleFactor: () => invoke<number>('plugin:window|scale_factor'),
}

export const appDataDir = () => invoke<string>('plugin:path|app_data_dir')
export const appVersion = () => invoke<string>('plugin:app|version')

// Joins path segments with "/", without doubling separators.
export function joinPath(...segments: string[]): string {
  return segments
    .filter((segment) => segment !== '')
    .map((segment, i) => (i === 0 ? segment.replace(/[\\/]+$/, '') : segment.replace(/^[\\/]+|[\\/]+$/g, '')))
    .join('/')
}

// ---------------------------------------------------------------------------------------------
// Window helpers

export function isMacPlatformName(value: unknown): boolean {
  const name = (value === null || value === undefined ? '' : String(value)).trim().toLowerCase()
  return name === 'macos' || name === 'darwin'
}

export async function detectMacPlatform(): Promise<boolean> {
  try {
    return isMacPlatformName(await getPlatform())
  } catch (error) {
    console.warn('get platform failed', error)
    return /mac/i.test(navigator.userAgent)
  }
}

export async function minimizeMainWindow(): Promise<void> {
  try {
    await currentWindow.minimize()
  } catch (error) {
    console.warn('minimize window failed', error)
  }
}

async function attempt(run: () => Promise<unknown>, warning: string): Promise<boolean> {
  try {
    await run()
    return true
  } catch (error) {
    console.warn(warning, error)
    return false
  }
}

// What the window's close control does. On macOS it only ever hides the window; elsewhere it
// hides to the tray when the user chose that and it works, else it ends the application, and
// closes the window when even that fails. Never rejects.
export async function closeMainWindow(behavior: CloseButtonBehavior | string): Promise<void> {
  const mac = await detectMacPlatform()
  if (mac || behavior === 'minimizeToTray') {
    if (await attempt(minimizeToTray, 'minimize to tray failed')) return
    if (await attempt(currentWindow.hide, 'hide window failed')) return
    if (mac) return
  }
  if (await attempt(exitApp, 'exit app failed')) return
  await attempt(currentWindow.close, 'close window failed')
}
