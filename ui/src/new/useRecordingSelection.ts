// The recording the record skill replays: the newest one unless the user chose another that
// still exists, kept right when another page changes the recordings.
import { watch } from 'vue'
import type { useNewUiStore } from '../stores/newUi'
import type { useRecordingStore } from '../stores/recording'

export function useRecordingSelection(
  ui: ReturnType<typeof useNewUiStore>,
  recording: ReturnType<typeof useRecordingStore>,
) {
  function newestSessionId(): string | null {
    const sessions = Object.values(recording.sessionsById)
    if (sessions.length === 0) return null
    const time = (s: { startedAt?: string | null }) => {
      const ms = s.startedAt ? Date.parse(s.startedAt) : Number.NaN
      return Number.isFinite(ms) ? ms : Number.NEGATIVE_INFINITY
    }
    return sessions.reduce((best, s) => (time(s) > time(best) ? s : best)).sessionId
  }

  watch(
    () => Object.keys(recording.sessionsById).join('|'),
    () => {
      const ids = Object.keys(recording.sessionsById)
      if (ids.length === 0) ui.setSelectedRecordingId(null)
      else if (!ui.selectedRecordingId || !ids.includes(ui.selectedRecordingId)) ui.setSelectedRecordingId(newestSessionId())
    },
    { immediate: true },
  )
  watch(
    () => recording.status,
    (now, before) => {
      if (before === 'Recording' && now === 'Idle') ui.setSelectedRecordingId(newestSessionId())
    },
  )

  function onStorage(event: StorageEvent) {
    if (event.key !== 'pavro-recording-sessions' && event.key !== 'pavro-recording-order-seq') return
    recording.reloadFromStorage()
    const id = ui.selectedRecordingId
    if (id && !recording.sessionsById[id]) ui.setSelectedRecordingId(null)
  }

  return { onStorage }
}
