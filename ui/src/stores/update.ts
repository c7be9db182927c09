// The page's side of the self-updater: mirrors the back end's update state from its two
// events, drives check, download and install through the update commands, keeps the
// automatic-update preference, and asks for one automatic check a few seconds after start.
// The release endpoint is the back end's own (fixed when Pavro is built): pages cannot set it.
// A build without a release endpoint checks nothing: the card then says so, calmly.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import * as bridge from '../bridge'
import { trackUsage } from '../composables/analytics'
import { readStorage, writeStorage } from '../composables/storage'
import type { UpdaterPayload } from '../types/backend'
import { useNewUiStore } from './newUi'
import { useTraceStore } from './trace'

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'installing' | 'done' | 'error'

const STATUSES: readonly UpdateStatus[] = ['idle', 'checking', 'available', 'downloading', 'installing', 'done', 'error']

export const AUTO_UPDATE_KEY = 'pavro-auto-update'
export const AUTO_CHECK_DELAY_MS = 5000
// The back end's answer when the build has no release endpoint.
export const NOT_CONFIGURED = 'UPDATER_NOT_CONFIGURED'

// ----- pure helpers ---------------------------------------------------------------------------

// "v" and the version without a leading v or V; "v-" for anything empty or not text.
export function formatVersion(value: unknown): string {
  if (typeof value !== 'string') return 'v-'
  const text = value.trim()
  if (!text) return 'v-'
  return text[0] === 'v' || text[0] === 'V' ? `v${text.slice(1)}` : `v${text}`
}

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null
}

export interface Message {
  key: string
  params?: Record<string, string | number>
}

export interface UpdateCardView {
  busy: boolean
  tone: 'error' | 'primary' | 'muted'
  title: Message
  subtitle: Message | null
  showCheck: boolean
  showUpdateNow: boolean
  updateNowDisabled: boolean
  showProgress: boolean
  indeterminate: boolean
  percent: number
  progressText: Message | null
  showBlocked: boolean
}

export interface UpdateViewState {
  // False in a build without a release endpoint.
  configured?: boolean
  status: UpdateStatus
  version: string | null
  progress: number | null
  downloadedBytes: number | null
  contentLength: number | null
  downloadReady: boolean
}

const MB = 1048576
const K = 'newMode.about.state.'

// What the About tab's update card shows for a state.
export function updateCardView(s: UpdateViewState, blocked: boolean): UpdateCardView {
  if (s.configured === false) {
    return {
      busy: false,
      tone: 'muted',
      title: { key: K + 'unavailableTitle' },
      subtitle: { key: K + 'unavailableDesc' },
      showCheck: false,
      showUpdateNow: false,
      updateNowDisabled: true,
      showProgress: false,
      indeterminate: false,
      percent: 0,
      progressText: null,
      showBlocked: false,
    }
  }
  const busy = s.status === 'checking' || s.status === 'downloading' || s.status === 'installing'
  const tone = s.status === 'error' ? 'error' : s.status === 'available' || s.status === 'downloading' || s.status === 'installing' ? 'primary' : 'muted'
  const version = formatVersion(s.version)
  let title: Message
  let subtitle: Message | null = null
  switch (s.status) {
    case 'checking':
      title = { key: K + 'checkingTitle' }
      subtitle = { key: K + 'checkingDesc' }
      break
    case 'downloading':
      title = { key: K + 'downloadingTitle' }
      break
    case 'available':
      if (s.downloadReady) {
        title = { key: K + 'downloadedTitle' }
        subtitle = { key: K + 'downloadedDesc', params: { version } }
      } else if (s.version) title = { key: K + 'availableTitleWithVersion', params: { version } }
      else title = { key: K + 'availableTitle' }
      break
    case 'installing':
      title = { key: K + 'installingTitle' }
      subtitle = { key: K + 'installingDesc' }
      break
    case 'error':
      title = { key: K + 'errorTitle' }
      subtitle = { key: K + 'errorDesc' }
      break
    case 'done':
      title = { key: K + 'upToDateTitle' }
      subtitle = { key: K + 'upToDateDesc' }
      break
    default:
      title = { key: K + 'idleTitle' }
      subtitle = { key: K + 'idleDesc' }
  }
  const downloading = s.status === 'downloading'
  const hasProgress = typeof s.progress === 'number' && Number.isFinite(s.progress)
  const percent = hasProgress ? Math.round(s.progress as number) : 0
  let progressText: Message | null = null
  if (downloading && hasProgress) {
    progressText =
      typeof s.downloadedBytes === 'number' && typeof s.contentLength === 'number'
        ? {
            key: 'newMode.about.progressLabelDetailed',
            params: { percent, downloaded: (s.downloadedBytes / MB).toFixed(1), total: (s.contentLength / MB).toFixed(1) },
          }
        : { key: 'newMode.about.progressLabel', params: { percent } }
  }
  return {
    busy,
    tone,
    title,
    subtitle,
    showCheck: !busy && !s.downloadReady,
    showUpdateNow: s.downloadReady,
    updateNowDisabled: blocked || s.status === 'downloading' || s.status === 'installing',
    showProgress: downloading,
    indeterminate: !hasProgress,
    percent: Math.min(100, Math.max(0, percent)),
    progressText,
    showBlocked: blocked && s.downloadReady,
  }
}

// ----- the store ------------------------------------------------------------------------------

type Step = 'check' | 'download' | 'install'

export const useUpdateStore = defineStore('updater', () => {
  const status = ref<UpdateStatus>('idle')
  const available = ref(false)
  const version = ref<string | null>(null)
  const notes = ref<string | null>(null)
  const progress = ref<number | null>(null)
  const downloadedBytes = ref<number | null>(null)
  const contentLength = ref<number | null>(null)
  const downloadReady = ref(false)
  const errorCode = ref<string | null>(null)
  const autoUpdateEnabled = ref(true)
  const configured = ref(true)

  const unlisteners: Array<() => void> = []
  let autoTimer: ReturnType<typeof setTimeout> | null = null
  let autoCheckUsed = false
  let initialized = false

  const ui = useNewUiStore()
  const trace = useTraceStore()

  // A click or find run holds the update back; a recording or replay does not.
  const blocked = computed(
    () => (ui.isRunning && ui.activeSkill !== 'record') || trace.runtimeState.status === 'Running',
  )

  function report(step: Step, ok: boolean) {
    trackUsage('update_action', { step, result: ok ? 'success' : 'error', auto_update: autoUpdateEnabled.value ? 'on' : 'off' })
  }

  function applyStatus(value: unknown) {
    if (typeof value !== 'string' || !STATUSES.includes(value as UpdateStatus)) return
    const next = value as UpdateStatus
    status.value = next
    if (next === 'available') available.value = true
    if (next === 'downloading' || next === 'installing') errorCode.value = null
    if (next === 'done') progress.value = null
    if (next === 'checking' || next === 'error') downloadReady.value = false
  }

  const numberOrNull = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null)

  function applyPayload(payload: UpdaterPayload) {
    if (!payload || typeof payload !== 'object') return
    if (typeof payload.version === 'string') version.value = payload.version
    if ('notes' in payload) notes.value = typeof payload.notes === 'string' ? payload.notes : null
    if ('progress' in payload) progress.value = numberOrNull(payload.progress)
    if ('downloaded_bytes' in payload) downloadedBytes.value = numberOrNull(payload.downloaded_bytes)
    if ('content_length' in payload) contentLength.value = numberOrNull(payload.content_length)
    if ('downloaded_ready' in payload) downloadReady.value = payload.downloaded_ready === true
    if (typeof payload.error_code === 'string' && payload.error_code) {
      errorCode.value = payload.error_code
      status.value = 'error'
      downloadReady.value = false
    }
  }

  function cancelAutoCheck() {
    if (autoTimer !== null) clearTimeout(autoTimer)
    autoTimer = null
  }

  async function setAutoUpdate(enabled: boolean) {
    autoUpdateEnabled.value = enabled
    writeStorage(AUTO_UPDATE_KEY, enabled ? 'true' : 'false')
    if (!enabled) cancelAutoCheck()
    const answer = await bridge.setAutoUpdateEnabled(enabled)
    if (!answer.ok) console.warn('set auto update failed', answer.error.error_code)
  }

  function clearTransfer() {
    errorCode.value = null
    progress.value = null
    downloadedBytes.value = null
    contentLength.value = null
    downloadReady.value = false
  }

  // The back end has no release endpoint: nothing to show but that.
  function becomeUnconfigured() {
    cancelAutoCheck()
    configured.value = false
    clearTransfer()
    status.value = 'idle'
  }

  function fail(step: Step, code: string) {
    if (code === NOT_CONFIGURED) return becomeUnconfigured()
    report(step, false)
    status.value = 'error'
    errorCode.value = code
  }

  async function download() {
    if (!configured.value) return
    clearTransfer()
    status.value = 'downloading'
    const answer = await bridge.downloadUpdate()
    if (!answer.ok) return fail('download', answer.error.error_code)
    report('download', true)
    downloadReady.value = true
    status.value = 'available'
  }

  async function check() {
    cancelAutoCheck()
    autoCheckUsed = true
    if (!configured.value) return
    clearTransfer()
    status.value = 'checking'
    const answer = await bridge.checkUpdate()
    if (!answer.ok) return fail('check', answer.error.error_code)
    report('check', true)
    const result = (answer.value ?? {}) as Record<string, unknown>
    if (result.available === true) {
      available.value = true
      version.value = text(result.version)
      notes.value = text(result.notes)
      status.value = 'available'
      await download()
    } else {
      available.value = false
      status.value = 'done'
    }
  }

  // Installs the downloaded release; does nothing while a click or find run is active.
  async function install() {
    if (blocked.value || !configured.value) return
    errorCode.value = null
    downloadedBytes.value = null
    contentLength.value = null
    downloadReady.value = false
    const answer = await bridge.downloadAndInstall()
    if (!answer.ok) return fail('install', answer.error.error_code)
    report('install', true)
    available.value = false
  }

  async function init() {
    if (initialized) return
    initialized = true
    try {
      unlisteners.push(await bridge.onUpdaterStatus(applyStatus))
    } catch {
      console.warn('listen updater.status failed')
    }
    try {
      unlisteners.push(await bridge.onUpdaterPayload(applyPayload))
    } catch {
      console.warn('listen updater.payload failed')
    }
    try {
      await setAutoUpdate(readStorage(AUTO_UPDATE_KEY) !== 'false')
    } catch {
      console.warn('init auto update failed')
    }
    try {
      // Only a plain "no" turns updates off; a failed question leaves them as they were.
      if ((await bridge.updaterConfigured()) === false) becomeUnconfigured()
    } catch {
      console.warn('ask updater configured failed')
    }
    if (!configured.value || !initialized) return
    cancelAutoCheck()
    if (autoUpdateEnabled.value && !autoCheckUsed) {
      autoTimer = setTimeout(() => {
        autoTimer = null
        if (autoCheckUsed || !autoUpdateEnabled.value) return
        autoCheckUsed = true
        void check()
      }, AUTO_CHECK_DELAY_MS)
    }
  }

  function dispose() {
    cancelAutoCheck()
    for (const stop of unlisteners.splice(0)) stop()
    autoCheckUsed = false
    initialized = false
  }

  return {
    status,
    available,
    version,
    notes,
    progress,
    downloadedBytes,
    contentLength,
    downloadReady,
    errorCode,
    autoUpdateEnabled,
    configured,
    blocked,
    init,
    dispose,
    check,
    download,
    install,
    setAutoUpdate,
  }
})
