// Permission checks before a run, the hints that ask for a missing permission, and the
// action error the toolbar shows for a refused start.

import * as bridge from '../../bridge'
import { commandErrorCode } from '../../bridge'
import { ACTION_ERROR_PHRASES, type PermissionKind } from './model'
import type { UiState } from './state'

export function createPermissions(s: UiState) {
  const {
    needsAccessibilityPermission,
    accessibilityHintVersion,
    needsScreenRecordingPermission,
    screenRecordingHintVersion,
    lastActionError,
    actionErrorVersion,
  } = s

  function raiseAccessibilityHint() {
    needsAccessibilityPermission.value = true
    accessibilityHintVersion.value += 1
  }

  function raiseScreenRecordingHint() {
    needsScreenRecordingPermission.value = true
    screenRecordingHintVersion.value += 1
  }

  // A check that fails counts as granted: only an answered "no" refuses.
  async function granted(check: () => Promise<boolean>): Promise<boolean> {
    try {
      return (await check()) !== false
    } catch {
      return true
    }
  }

  async function ensurePermissionsFor(kind: PermissionKind): Promise<boolean> {
    if (!(await granted(bridge.checkAccessibilityPermission))) {
      raiseAccessibilityHint()
      return false
    }
    if (kind === 'find_click' && !(await granted(bridge.checkScreenRecordingPermission))) {
      raiseScreenRecordingHint()
      return false
    }
    if (kind === 'record' && !(await granted(bridge.checkInputMonitoringPermission))) {
      lastActionError.value = 'input_monitoring_permission_denied'
      actionErrorVersion.value += 1
      return false
    }
    return true
  }

  function setActionError(error: unknown) {
    const code = commandErrorCode(error).toLowerCase()
    lastActionError.value = ACTION_ERROR_PHRASES.find((phrase) => code.includes(phrase)) ?? code
    actionErrorVersion.value += 1
  }

  return { raiseAccessibilityHint, raiseScreenRecordingHint, ensurePermissionsFor, setActionError }
}
