// The interface's single source of truth for what the user is doing: the chosen skill and
// its run phase, the open dialog, the find target and its accuracy, the replay settings, the
// permission hints and the bookkeeping of usage runs. Its actions turn the user's start and
// stop into back-end commands in a fixed order. Components read its state and call its
// actions; only the store writes the state.
//
// The phase follows the back end: a run that ends there by itself (an auto-click run reaching
// its maximum duration or stopped by the panic hotkey, a find run finishing or failing)
// returns the phase as a stop would, so the toolbar never shows a stopped run as running.

// The store is composed of sections (./ui/): the shared state, usage runs, permissions, each
// skill's runs, the find targets and their accuracy, the dialogs and what the back end reports.

import { defineStore } from 'pinia'
import * as bridge from '../bridge'
import { trackUsage } from '../composables/analytics'
import { readStorage, writeStorage } from '../composables/storage'
import type { CloseButtonBehavior } from '../types/backend'
import { createAccuracy } from './ui/accuracy'
import { createAutoClick } from './ui/autoClick'
import { createBackendEvents } from './ui/backendEvents'
import { createDialogs } from './ui/dialogs'
import { createFindClick } from './ui/findClick'
import { createFindTargets } from './ui/findTargets'
import {
  ANALYTICS_SKILL,
  CLICKER_MODE_KEY,
  REPLAY_SETTINGS_KEY,
  SKILL_KEY,
  clampReplayCount,
  clickerModeOf,
  dynamicTrack,
  isSkill,
  normalizeReplaySettings,
  type Skill,
  type Trigger,
} from './ui/model'
import { createPermissions } from './ui/permissions'
import { createRecordReplay } from './ui/recordReplay'
import { createRuns } from './ui/runs'
import { createUiState } from './ui/state'

export * from './ui/model'

export const useNewUiStore = defineStore('newUi', () => {
  const s = createUiState()
  const runs = createRuns()
  const permissions = createPermissions(s)
  const autoClick = createAutoClick(s, runs, permissions)
  const recordReplay = createRecordReplay(s, runs, permissions)
  const findClick = createFindClick(s, runs, permissions)
  const accuracy = createAccuracy(s)
  const targets = createFindTargets(s, permissions, accuracy)
  const dialogs = createDialogs(s)
  const events = createBackendEvents(s, runs, autoClick, findClick)

  const {
    recording,
    activeSkill,
    phase,
    mainActionBusy,
    lastMainActionTrigger,
    skillMenuOpen,
    showReplaySettings,
    showSettings,
    showFeedback,
    showAutoClickSettings,
    showSelectRecording,
    showTargetAccuracy,
    showFindPreview,
    findPreviewVersion,
    selectedRecordingId,
    replaySettings,
    closeButtonBehavior,
    hasTarget,
    findTargets,
    startStopHotkey,
    needsScreenRecordingPermission,
    needsAccessibilityPermission,
    lastActionError,
    isRunning,
    mainActionOpensCapture,
    lastTargetRef,
  } = s
  const { stopAutoClick, startAutoClick, stopClickStatusWatch, onClickStatus } = autoClick
  const { startRecordingRun, startNewRecording, startReplay, stopRecordingOrReplay } = recordReplay
  const { startFindClick, stopFindClick, forgetFindRun, restoreTracking, onRuntimeInvoke, onRuntimeResult } = findClick
  const { refreshFindAccuracy, flushFindAccuracy, updateFindAccuracy } = accuracy
  const {
    openCaptureOverlay,
    openCaptureOverlayForReplace,
    submitFindTargetRect,
    cancelFindTargetPick,
    removeFindTargetTag,
    confirmTargetSelected,
    clearTarget,
    initFindTargetsFromConfig,
    stopContinuingCapture,
  } = targets
  const { toggleSkillMenu, openExclusive, toggleDialog } = dialogs
  const { onRecordingResult, onReplayResult, applyRunState, onRunState } = events

  // ----- the main action --------------------------------------------------------------------

  async function toggleMainAction(trigger: Trigger = 'user') {
    lastActionError.value = null
    if (mainActionBusy.value) return
    mainActionBusy.value = true
    lastMainActionTrigger.value = trigger
    try {
      if (activeSkill.value === 'record') {
        if (recording.status === 'Recording' || recording.status === 'Replaying') {
          await stopRecordingOrReplay(trigger, trigger)
        } else if (selectedRecordingId.value) {
          await startReplay(selectedRecordingId.value, trigger)
        } else {
          await startRecordingRun(trigger)
        }
        return
      }
      if (phase.value === 'running') {
        if (activeSkill.value === 'auto-click') await stopAutoClick(trigger, trigger)
        else await stopFindClick(trigger, trigger)
        return
      }
      if (mainActionOpensCapture.value) {
        await openCaptureOverlay()
        return
      }
      if (activeSkill.value === 'auto-click') await startAutoClick(trigger)
      else await startFindClick(trigger)
    } finally {
      mainActionBusy.value = false
    }
  }

  // ----- skills -----------------------------------------------------------------------------

  async function applyClickerMode(skill: Skill) {
    writeStorage(CLICKER_MODE_KEY, clickerModeOf(skill))
    if (skill === 'find-click') await bridge.setConfig({ behavior: dynamicTrack(lastTargetRef()) }).catch(() => {})
  }

  function setSkill(skill: Skill) {
    if (isRunning.value && skill !== activeSkill.value) return
    if (skill === activeSkill.value) {
      skillMenuOpen.value = false
      return
    }
    const from = activeSkill.value
    activeSkill.value = skill
    trackUsage('skill_switch', { from_skill: ANALYTICS_SKILL[from], to_skill: ANALYTICS_SKILL[skill], source: 'palette' })
    writeStorage(SKILL_KEY, skill)
    skillMenuOpen.value = false
    showReplaySettings.value = false
    phase.value = 'idle'
    if (from === 'find-click') {
      stopContinuingCapture()
      forgetFindRun()
      void bridge.stopRuntimeTask('skill-switch').catch(() => {})
      void restoreTracking()
    }
    if (from === 'auto-click') stopClickStatusWatch()
    hasTarget.value = skill === 'find-click' ? findTargets.value.length > 0 : false
    void applyClickerMode(skill)
  }

  function initSkill() {
    const stored = readStorage(SKILL_KEY)
    if (!isSkill(stored) || stored === activeSkill.value) return
    activeSkill.value = stored
    phase.value = 'idle'
    if (stored !== 'find-click') hasTarget.value = false
  }

  function initClickerMode() {
    const mode = clickerModeOf(activeSkill.value)
    if (readStorage(CLICKER_MODE_KEY) !== mode) writeStorage(CLICKER_MODE_KEY, mode)
  }

  return {
    ...s.exposed,

    setSkill,
    toggleSkillMenu,
    closeSkillMenu: () => (skillMenuOpen.value = false),
    openSettings: () => openExclusive(showSettings, 'settings'),
    closeSettings: () => (showSettings.value = false),
    openFeedback: () => openExclusive(showFeedback, 'feedback'),
    closeFeedback: () => (showFeedback.value = false),
    openAutoClickSettings: () => toggleDialog(showAutoClickSettings, 'auto_click_params'),
    closeAutoClickSettings: () => (showAutoClickSettings.value = false),
    openSelectRecording: () => toggleDialog(showSelectRecording, 'record_picker'),
    closeSelectRecording: () => (showSelectRecording.value = false),
    openReplaySettings: () => toggleDialog(showReplaySettings, null),
    closeReplaySettings: () => (showReplaySettings.value = false),
    openTargetAccuracy: async () => {
      if (!showTargetAccuracy.value) await refreshFindAccuracy()
      toggleDialog(showTargetAccuracy, null)
    },
    closeTargetAccuracy: () => {
      showTargetAccuracy.value = false
      void flushFindAccuracy()
    },
    setSelectedRecordingId: (id: string | null) => (selectedRecordingId.value = id),
    setReplayMode: (mode: 'fixed' | 'loop') => {
      replaySettings.value = normalizeReplaySettings({ ...replaySettings.value, mode })
      writeStorage(REPLAY_SETTINGS_KEY, JSON.stringify(replaySettings.value))
    },
    setReplayCount: (count: number) => {
      replaySettings.value = { ...replaySettings.value, count: clampReplayCount(count) }
      writeStorage(REPLAY_SETTINGS_KEY, JSON.stringify(replaySettings.value))
    },
    toggleMainAction,
    startNewRecording,
    openCaptureOverlay,
    openCaptureOverlayForReplace,
    submitFindTargetRect,
    cancelFindTargetPick,
    removeFindTargetTag,
    confirmTargetSelected,
    clearTarget,
    updateFindAccuracy,
    initFindTargetsFromConfig,
    initSkill,
    initClickerMode,
    setFindPreviewOpen: (open: boolean) => (showFindPreview.value = open),
    bumpFindPreview: () => (findPreviewVersion.value += 1),
    setStartStopHotkey: (text: string) => (startStopHotkey.value = text.trim() || 'F8'),
    setCloseButtonBehavior: (behavior: CloseButtonBehavior) => (closeButtonBehavior.value = behavior),
    clearScreenRecordingHint: () => (needsScreenRecordingPermission.value = false),
    clearAccessibilityHint: () => (needsAccessibilityPermission.value = false),
    clearActionError: () => (lastActionError.value = null),
    onRecordingResult,
    onReplayResult,
    onRuntimeInvoke,
    onRuntimeResult,
    onClickStatus,
    applyRunState,
    onRunState,
  }
})
