// The toolbar store's shared state: the refs every section reads and writes, created once
// by the store and handed to each section.

import { computed, ref } from 'vue'
import type { CloseButtonBehavior } from '../../types/backend'
import { readStorageJson } from '../../composables/storage'
import { useRecordingStore } from '../recording'
import {
  ACTION_ERROR_MESSAGES,
  REPLAY_SETTINGS_KEY,
  normalizeReplaySettings,
  type FindTarget,
  type Phase,
  type ReplaySettings,
  type Skill,
  type Trigger,
} from './model'

export function createUiState() {
  const recording = useRecordingStore()

  const activeSkill = ref<Skill>('auto-click')
  const phase = ref<Phase>('idle')
  const mainActionBusy = ref(false)
  const lastMainActionTrigger = ref<Trigger>('user')
  const skillMenuOpen = ref(false)
  const showSettings = ref(false)
  const showFeedback = ref(false)
  const showAutoClickSettings = ref(false)
  const showSelectRecording = ref(false)
  const showReplaySettings = ref(false)
  const showTargetAccuracy = ref(false)
  const showFindPreview = ref(false)
  const startStopHotkey = ref('F8')
  const findPreviewVersion = ref(0)
  const selectedRecordingId = ref<string | null>(null)
  const replaySettings = ref<ReplaySettings>(normalizeReplaySettings(readStorageJson(REPLAY_SETTINGS_KEY)))
  const closeButtonBehavior = ref<CloseButtonBehavior>('minimizeToTray')
  const hasTarget = ref(false)
  const findAccuracy = ref(70)
  const findTargets = ref<FindTarget[]>([])
  const needsScreenRecordingPermission = ref(false)
  const screenRecordingHintVersion = ref(0)
  const needsAccessibilityPermission = ref(false)
  const accessibilityHintVersion = ref(0)
  const lastActionError = ref<string | null>(null)
  // Counts failed starts, so the same error twice is shown twice.
  const actionErrorVersion = ref(0)

  const isRunning = computed(() =>
    activeSkill.value === 'record' ? recording.status !== 'Idle' : phase.value === 'running',
  )
  // Whether the main action (button or hotkey) would open the capture overlay to pick a target.
  const mainActionOpensCapture = computed(
    () => activeSkill.value === 'find-click' && phase.value !== 'running' && findTargets.value.length === 0,
  )
  // The message key of the last action error the user should see, or null.
  const actionErrorMessageKey = computed(() =>
    lastActionError.value ? (ACTION_ERROR_MESSAGES[lastActionError.value] ?? null) : null,
  )

  const armedOrIdle = (): Phase => (hasTarget.value ? 'armed' : 'idle')

  const lastTargetRef = () => findTargets.value[findTargets.value.length - 1]?.ref ?? null

  // What the store shows its components: every ref and computed above but the recording
  // store (the components use it directly).
  const exposed = {
    activeSkill,
    phase,
    mainActionBusy,
    lastMainActionTrigger,
    skillMenuOpen,
    showSettings,
    showFeedback,
    showAutoClickSettings,
    showSelectRecording,
    showReplaySettings,
    showTargetAccuracy,
    showFindPreview,
    startStopHotkey,
    findPreviewVersion,
    selectedRecordingId,
    replaySettings,
    closeButtonBehavior,
    hasTarget,
    findAccuracy,
    findTargets,
    needsScreenRecordingPermission,
    screenRecordingHintVersion,
    needsAccessibilityPermission,
    accessibilityHintVersion,
    lastActionError,
    actionErrorVersion,
    isRunning,
    mainActionOpensCapture,
    actionErrorMessageKey,
  }

  return { ...exposed, exposed, recording, armedOrIdle, lastTargetRef }
}

export type UiState = ReturnType<typeof createUiState>
