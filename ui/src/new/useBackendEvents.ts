// The back end's events for the main window: the global hotkeys, the menus, the capture
// overlay's result, the trace of runs and the runs' state, each routed to its store.
import * as bridge from '../bridge'
import type { useNewUiStore } from '../stores/newUi'
import type { useRecordingStore } from '../stores/recording'
import type { useTraceStore } from '../stores/trace'
import { routeTraceEvent } from './traceRouting'
import type { WindowSizer } from './windowSizing'

export interface BackendEventDeps {
  ui: ReturnType<typeof useNewUiStore>
  recording: ReturnType<typeof useRecordingStore>
  trace: ReturnType<typeof useTraceStore>
  sizer: WindowSizer
  onAppMenuAction: (payload: { action?: string } | null) => void
  warnTooShort: () => void
  // The back end gave a capture up ("fx-capture-cancel" with a reason): the message key that
  // says so.
  warnCaptureGivenUp: (key: string) => void
}

// The back end's reasons for giving a capture up, and what the toolbar says for each.
const captureGivenUpKeys: Record<string, string> = {
  overlay_page_ended: 'newMode.capture.overlayEnded',
  overlay_page_unresponsive: 'newMode.capture.overlayUnresponsive',
}

export function captureGivenUpKey(payload: unknown): string | null {
  const reason = payload && typeof payload === 'object' ? (payload as { reason?: unknown }).reason : undefined
  if (typeof reason !== 'string') return null
  return captureGivenUpKeys[reason] ?? 'newMode.capture.overlayEnded'
}

export function useBackendEvents({ ui, recording, trace, sizer, onAppMenuAction, warnTooShort, warnCaptureGivenUp }: BackendEventDeps) {
  const stops: Array<() => void> = []

  function subscribe<T>(event: string, handler: (payload: T) => void, warning: string) {
    try {
      stops.push(bridge.listen<T>(event, handler))
    } catch (error) {
      console.warn(warning, error)
    }
  }

  function forThisWindow(payload: unknown): boolean {
    const target = payload && typeof payload === 'object' ? (payload as { target_window?: unknown }).target_window : undefined
    return target === undefined || target === null || target === 'new'
  }

  function onRecordNewHotkey() {
    if (ui.mainActionBusy || recording.status !== 'Idle') return
    if (ui.isRunning && ui.activeSkill !== 'record') return
    if (ui.activeSkill !== 'record') ui.setSkill('record')
    void ui.startNewRecording('hotkey')
  }

  function onCaptureRect(payload: { x: number; y: number; w: number; h: number; imageRef?: string | null } | null) {
    if (!payload) return
    const { imageRef, ...rect } = payload
    void ui.submitFindTargetRect({ x: rect.x, y: rect.y, w: rect.w, h: rect.h }, imageRef ?? undefined)
  }

  // The capture overlay snapshots the screen as it opens, so a hotkey that opens it waits, as the
  // button does, until the window is back at the size it was last given.
  let hotkeyOpeningCapture = false
  async function toggleFromHotkey() {
    if (!ui.mainActionOpensCapture) return ui.toggleMainAction('hotkey')
    if (hotkeyOpeningCapture) return
    hotkeyOpeningCapture = true
    try {
      await sizer.settled().catch(() => {})
      await ui.toggleMainAction('hotkey')
    } finally {
      hotkeyOpeningCapture = false
    }
  }

  // The two hotkeys' events.
  function listenHotkeys() {
    subscribe('hotkey-apply-and-toggle', (payload: unknown) => {
      if (forThisWindow(payload)) void toggleFromHotkey()
    }, 'listen hotkey-apply-and-toggle failed')
    subscribe('hotkey-record-new', (payload: unknown) => {
      if (forThisWindow(payload)) onRecordNewHotkey()
    }, 'listen hotkey-apply-and-toggle failed')
  }

  // The menus', the capture overlay's and the runs' events.
  function listenBackend() {
    subscribe('app-menu-action', onAppMenuAction, 'listen app-menu-action failed')
    subscribe('fx-capture-rect', onCaptureRect, 'listen fx-capture failed')
    subscribe('fx-capture-cancel', (payload: unknown) => {
      ui.cancelFindTargetPick()
      const key = captureGivenUpKey(payload)
      if (key) warnCaptureGivenUp(key)
    }, 'listen fx-capture failed')
    subscribe('trace-event', (event: unknown) => routeTraceEvent(event, { ui, recording, trace, warnTooShort }), 'listen trace-event failed')
    subscribe('status-changed', (status: unknown) => ui.onClickStatus(status as never), 'listen status-changed failed')
    subscribe('run-state', (event: unknown) => ui.onRunState(event as never), 'listen run-state failed')
  }

  function stopListening() {
    for (const stop of stops.splice(0)) stop()
  }

  return { listenHotkeys, listenBackend, stopListening }
}
