// Shapes of the back end's answers, arguments and events as the pages read them. Members the
// pages never read are left out or kept loose; answers are passed on as they arrive.

export type JsonObject = Record<string, unknown>

export type ClickStatusName = 'Idle' | 'Running' | 'Stopped' | 'Error'

export interface StatusResponse {
  status: ClickStatusName | string
  reason: string | null
}

// The answer of get_run_state, and the `state` of the "run-state" event. A run whose stop was
// asked for counts as ended.
export interface RunState {
  clicking: boolean
  clickRunId: number
  runtime: boolean
  recorder: 'Idle' | 'Recording' | 'Replaying'
  recordingSessionId: string | null
  recordingRunId: number | null
  recordingStartedAt: string | null
  replayRunId: number | null
  replaySessionId?: string | null
}

// "run-state": the back end stopped runs itself (the start/stop or panic hotkey).
export interface RunStateEvent {
  reason: string
  stopped: Array<'click' | 'runtime' | 'replay' | 'recording'>
  state: RunState
  recordingResult: RecordingResult | null
}

export interface ColorGate {
  enabled?: boolean
  maxHueDelta?: number
  minSaturation?: number
  minValue?: number
  minCoverage?: number
}

export interface MatchConfig {
  threshold?: number
  colorGate?: ColorGate
  [key: string]: unknown
}

export interface CaptureRect {
  x: number
  y: number
  w: number
  h: number
}

export interface TemplateVariant {
  templateRef: string
  targetSpec?: { match?: MatchConfig; captureRect?: CaptureRect | null; [key: string]: unknown }
  [key: string]: unknown
}

export interface TemplateSet {
  id: string
  variants: TemplateVariant[]
  windowTarget?: WindowGuardSpec | null
  [key: string]: unknown
}

export interface DynamicTrackState {
  templateSetId?: string | null
  activeTemplateRef?: string | null
  [key: string]: unknown
}

export interface BehaviorConfig {
  intervalMs?: number
  clickButton?: 'left' | 'right' | 'middle'
  maxDurationMs?: number | null
  runtimeTrackingEnabled?: boolean
  templateSets?: TemplateSet[]
  modeState?: { dynamicTrack?: DynamicTrackState | null; [key: string]: unknown }
  [key: string]: unknown
}

export interface HotkeyConfig {
  startStop: string
  panicStop: string
  recordNew: string
  toggleWindow: string
}

export interface PreferenceConfig {
  theme: 'light' | 'dark' | 'system'
  language: 'zh-CN' | 'en-US'
  closeButtonBehavior: CloseButtonBehavior
  hotkeys: HotkeyConfig
  [key: string]: unknown
}

export interface AppConfig {
  behavior: BehaviorConfig
  preference: PreferenceConfig
  [key: string]: unknown
}

// set_config lays these over the live settings; absent members keep their values.
export interface ConfigPatch {
  behavior?: Partial<BehaviorConfig>
  // Only the hotkeys that change need to be sent.
  preference?: Partial<Omit<PreferenceConfig, 'hotkeys'>> & { hotkeys?: Partial<HotkeyConfig> }
}

export type CloseButtonBehavior = 'minimizeToTray' | 'exitApplication'

export interface WindowGuardSpec {
  hwnd?: number
  pid?: number
  exe?: string
  title?: string
  cacheHwnd?: number
  cachePid?: number
  [key: string]: unknown
}

export interface CaptureTemplateAnswer {
  template_ref: string
  template_path: string
  [key: string]: unknown
}

export interface RecordingWindowRect {
  x: number
  y: number
  width: number
  height: number
}

export interface RecordedCoords {
  screenX?: number | null
  screenY?: number | null
  windowX?: number | null
  windowY?: number | null
}

export interface RecordedEvent {
  eventType: string
  ts?: string | null
  timeMs?: number | null
  coords?: RecordedCoords | null
  button?: string | null
  key?: string | null
  code?: string | null
  text?: string | null
  modifiers?: unknown
  data?: JsonObject | null
  [key: string]: unknown
}

export interface StartRecordingOptions {
  windowRectStart?: RecordingWindowRect | null
  windowLabel?: string | null
  targetHwnd?: number | null
}

export interface RecordingSession {
  sessionId: string
  runId: number
  status: string
  startedAt: string
  endedAt: string | null
  durationMs: number | null
  events: RecordedEvent[]
  targetHwnd: number | null
  targetPid: number | null
  windowRectStart: RecordingWindowRect | null
  windowLabel: string | null
}

// What `load_recordings` answers: the kept collection (null when nothing was ever stored on
// disk), the next order number, and whether what the back end holds is on disk.
export interface StoredRecordings {
  sessions: Record<string, unknown> | null
  orderSeq: number | null
  saved: boolean
}

export interface RecordingResult {
  sessionId: string
  runId?: number
  status: string
  stopReason?: string | null
  eventsCount?: number | null
  durationMs?: number | null
  endedAt?: string | null
  events?: RecordedEvent[]
  errorCode?: string | null
  hookKeyboardEvents?: number | null
  hookMouseEvents?: number | null
}

export interface RecordingReplayRequest {
  sessionId: string
  windowRectStart: RecordingWindowRect | null
  windowLabel: string | null
  targetHwnd: number | null
  targetPid: number | null
  replayMode: 'fixed' | 'loop'
  replayCount: number
  durationMs: number | null
  events: RecordedEvent[]
}

export interface TraceEvent {
  ts?: string
  run_id?: number
  session_id?: string
  event?: string
  step_id?: string | null
  payload?: unknown
  severity?: 'info' | 'warn' | 'error' | string
}

export interface HotkeyRegisterFailedPayload {
  hotkey: string
  reason: string
}

export interface FunctionKeyMode {
  platform: string
  fKeysAreStandard: boolean | null
}

export interface FeedbackProperties {
  os: string | null
  os_version: string | null
  app_version: string | null
  ip: string | null
  distinct_id: string | null
  anonymous_id: string | null
}

export interface FeedbackPayload {
  message: string
  email: string
  // Left out when the user gave no name.
  name?: string
  properties: FeedbackProperties
}

// One usage event as the back end carries it to the collection endpoint.
export interface UsageEvent {
  event: string
  distinctId: string | null
  time: number
  properties: Record<string, unknown>
}

export interface UpdateCheckResult {
  [key: string]: unknown
}

export interface UpdaterPayload {
  version?: string | null
  notes?: string | null
  progress?: number | null
  downloaded_bytes?: number | null
  content_length?: number | null
  downloaded_ready?: boolean | null
  error_code?: string | null
}

export type UpdaterCallResult<T = undefined> =
  | { ok: true; value: T }
  | { ok: false; error: { error_code: string } }
