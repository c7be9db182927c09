// The find-and-click skill's targets: picking one on the capture overlay (or replacing one),
// storing its template in the settings with the window under it, removing it, and reading
// the targets back from the settings at start-up.

import * as bridge from '../../bridge'
import { commandErrorCode, convertFileSrc } from '../../bridge'
import { trackUsage } from '../../composables/analytics'
import type { CaptureRect, TemplateSet, WindowGuardSpec } from '../../types/backend'
import type { createAccuracy } from './accuracy'
import {
  MAX_FIND_TARGETS,
  TEMPLATE_SET_ID,
  activeRefOf,
  captureFailureError,
  dynamicTrack,
  isAbsolutePath,
  normalizeMatch,
  round2,
  templateSetsOf,
  trimmed,
  variantIn,
  type FindTarget,
} from './model'
import type { createPermissions } from './permissions'
import type { UiState } from './state'

export function createFindTargets(
  s: UiState,
  permissions: ReturnType<typeof createPermissions>,
  accuracy: ReturnType<typeof createAccuracy>,
) {
  const {
    activeSkill,
    phase,
    hasTarget,
    findTargets,
    findAccuracy,
    needsScreenRecordingPermission,
    armedOrIdle,
    lastTargetRef,
    lastActionError,
    actionErrorVersion,
  } = s
  const { raiseScreenRecordingHint } = permissions
  const { refreshFindAccuracy } = accuracy
  let continueCapture = false
  let replaceTargetRef: string | null = null
  let appDataDir: string | null = null
  let platformName: Promise<string> | null = null

  function restorePhase() {
    phase.value = activeSkill.value === 'find-click' ? armedOrIdle() : 'idle'
  }

  async function openCaptureOverlay() {
    phase.value = 'capturing'
    replaceTargetRef = null
    continueCapture = true
    trackUsage('overlay_open', { overlay: 'capture' })
    try {
      await bridge.showFxCaptureOverlay()
    } catch {
      continueCapture = false
      restorePhase()
    }
  }

  async function openCaptureOverlayForReplace(ref: string) {
    if (!ref) return
    phase.value = 'capturing'
    continueCapture = false
    replaceTargetRef = ref
    trackUsage('overlay_open', { overlay: 'capture' })
    try {
      await bridge.showFxCaptureOverlay()
    } catch {
      replaceTargetRef = null
      restorePhase()
    }
  }

  function cancelFindTargetPick() {
    continueCapture = false
    replaceTargetRef = null
    // A cancelled pick never ends a run that is going on.
    if (phase.value !== 'running') restorePhase()
  }

  function addFindTarget(ref: string, path: string) {
    if (!ref || !path) return
    const now = Date.now()
    const imageUrl = convertFileSrc(path)
    const list = findTargets.value.filter((entry) => entry.ref !== ref)
    const existing = findTargets.value.find((entry) => entry.ref === ref)
    list.push(existing ? { ...existing, imageUrl, createdAt: now } : { id: `${ref}-${now}`, ref, imageUrl, createdAt: now })
    findTargets.value = list.length > MAX_FIND_TARGETS ? [...list].sort((a, b) => a.createdAt - b.createdAt).slice(-MAX_FIND_TARGETS) : list
  }

  function replaceFindTarget(oldRef: string | null, newRef: string, path: string) {
    const index = oldRef ? findTargets.value.findIndex((entry) => entry.ref === oldRef) : -1
    if (index < 0) {
      addFindTarget(newRef, path)
      return
    }
    const list = [...findTargets.value]
    list[index] = { ...list[index], id: `${newRef}-${Date.now()}`, ref: newRef, imageUrl: convertFileSrc(path) }
    findTargets.value = list
  }

  async function resolveTemplatePath(ref: string): Promise<string | null> {
    if (isAbsolutePath(ref)) return ref
    if (appDataDir === null) {
      try {
        appDataDir = await bridge.appDataDir()
      } catch {
        return null
      }
    }
    return bridge.joinPath(appDataDir, 'templates', ref.replace(/^templates[\\/]/, ''))
  }

  // The window under the centre of a captured rectangle. The rectangle is in the snapshot's
  // physical pixels and the lookup takes screen points: on macOS those are logical points, so
  // the centre is divided by the display's scale factor; elsewhere they are the screen's
  // pixels and the centre goes as it is.
  async function windowAtCentre(rect: CaptureRect): Promise<WindowGuardSpec | null> {
    let scale = 1
    try {
      platformName ??= bridge.getPlatform().catch(() => '')
      if (bridge.isMacPlatformName(await platformName)) {
        const answered = Number(await bridge.currentWindow.scaleFactor())
        if (Number.isFinite(answered) && answered > 0) scale = answered
      }
    } catch {
      // a window that cannot say keeps 1
    }
    const x = Math.round((rect.x + Math.round(rect.w / 2)) / scale)
    const y = Math.round((rect.y + Math.round(rect.h / 2)) / scale)
    try {
      return (await bridge.getWindowGuardForPoint(x, y)) ?? null
    } catch {
      return null
    }
  }

  async function captureFindTarget(rect: CaptureRect, replaced: string | null, imageRef?: string | null) {
    let answer
    try {
      answer = await bridge.captureTemplate(imageRef === undefined || imageRef === null ? { rect } : { rect, imageRef })
      needsScreenRecordingPermission.value = false
    } catch (error) {
      const code = commandErrorCode(error)
      if (code === 'CAPTURE_PERMISSION_DENIED') raiseScreenRecordingHint()
      else {
        // The toolbar says why nothing was kept.
        lastActionError.value = captureFailureError(code)
        actionErrorVersion.value += 1
      }
      throw error
    }
    const newRef = answer.template_ref
    const replacedRef = trimmed(replaced) || null
    const windowTarget = await windowAtCentre(rect)

    const config = await bridge.getConfig()
    const active = activeRefOf(config) || null
    const sets = templateSetsOf(config)
    const base = variantIn(sets, replacedRef ?? '') ?? variantIn(sets, active ?? '')
    const match = normalizeMatch(base?.targetSpec?.match)
    const threshold = match.threshold as number

    let set = sets.find((candidate) => candidate.id === TEMPLATE_SET_ID)
    if (!set) {
      set = { id: TEMPLATE_SET_ID, variants: [] }
      sets.push(set)
    }
    set.variants = Array.isArray(set.variants) ? set.variants : []
    if (replacedRef) set.variants = set.variants.filter((variant) => variant.templateRef !== replacedRef)
    const targetSpec = { match, captureRect: rect }
    const index = set.variants.findIndex((variant) => variant.templateRef === newRef)
    if (index >= 0) set.variants[index] = { ...set.variants[index], templateRef: newRef, targetSpec }
    else set.variants.unshift({ templateRef: newRef, targetSpec })
    set.windowTarget = windowTarget ?? null

    const nextActive = replacedRef && active && active !== replacedRef ? active : newRef
    await bridge.setConfig({ behavior: { ...dynamicTrack(nextActive), templateSets: sets } })
    findAccuracy.value = Math.round(threshold * 100)

    if (replacedRef) {
      replaceFindTarget(replacedRef, newRef, answer.template_path)
      if (replacedRef !== newRef) await bridge.deleteTemplate(replacedRef).catch(() => {})
    } else {
      addFindTarget(newRef, answer.template_path)
    }
    trackUsage(replacedRef ? 'find_target_replaced' : 'find_target_added', {
      targets_count: findTargets.value.length,
      accuracy: round2(threshold),
    })
  }

  async function submitFindTargetRect(rect: CaptureRect, imageRef?: string | null) {
    try {
      await captureFindTarget(rect, replaceTargetRef, imageRef)
    } catch {
      replaceTargetRef = null
      continueCapture = false
      restorePhase()
      return
    }
    replaceTargetRef = null
    confirmTargetSelected()
    await refreshFindAccuracy()
    if (continueCapture && findTargets.value.length < MAX_FIND_TARGETS) {
      phase.value = 'capturing'
      try {
        await bridge.showFxCaptureOverlay()
      } catch {
        continueCapture = false
      }
    }
    continueCapture = false
    restorePhase()
  }

  function confirmTargetSelected() {
    hasTarget.value = true
    if (activeSkill.value === 'find-click') phase.value = 'armed'
  }

  function clearTarget() {
    hasTarget.value = false
    if (activeSkill.value === 'find-click') phase.value = 'idle'
  }

  async function removeFindTargetTag(ref: string) {
    if (replaceTargetRef === ref) replaceTargetRef = null
    findTargets.value = findTargets.value.filter((entry) => entry.ref !== ref)
    try {
      const config = await bridge.getConfig()
      const sets = templateSetsOf(config)
      const set = sets.find((candidate) => candidate.id === TEMPLATE_SET_ID)
      if (set && Array.isArray(set.variants)) set.variants = set.variants.filter((variant) => variant.templateRef !== ref)
      const active = activeRefOf(config)
      const nextActive = active === ref ? lastTargetRef() : active || null
      await bridge.setConfig({ behavior: { ...dynamicTrack(nextActive), templateSets: sets } })
    } catch {
      return
    }
    await bridge.deleteTemplate(ref).catch(() => {})
    if (findTargets.value.length > 0) confirmTargetSelected()
    else clearTarget()
    await refreshFindAccuracy()
  }

  async function initFindTargetsFromConfig() {
    try {
      const config = await bridge.getConfig()
      const setId = trimmed(config?.behavior?.modeState?.dynamicTrack?.templateSetId) || TEMPLATE_SET_ID
      const sets = templateSetsOf(config)
      const withVariants = (set: TemplateSet) => Array.isArray(set.variants) && set.variants.length > 0
      const set = sets.find((candidate) => candidate.id === setId && withVariants(candidate)) ?? sets.find(withVariants)
      if (!set) {
        findTargets.value = []
        hasTarget.value = false
        return
      }
      const now = Date.now()
      const entries: FindTarget[] = []
      const variants = set.variants.slice(0, MAX_FIND_TARGETS)
      for (let i = 0; i < variants.length; i++) {
        const ref = trimmed(variants[i].templateRef) ? variants[i].templateRef : ''
        if (!ref) continue
        const path = await resolveTemplatePath(ref)
        if (path) entries.push({ id: `${ref}-${now - i}`, ref, imageUrl: convertFileSrc(path), createdAt: now - i })
      }
      findTargets.value = entries
      hasTarget.value = entries.length > 0
      if (activeSkill.value === 'find-click' && phase.value !== 'running') phase.value = armedOrIdle()
      await refreshFindAccuracy()
    } catch {
      // the state stays as it was
    }
  }

  return {
    openCaptureOverlay,
    openCaptureOverlayForReplace,
    cancelFindTargetPick,
    submitFindTargetRect,
    confirmTargetSelected,
    clearTarget,
    removeFindTargetTag,
    initFindTargetsFromConfig,
    stopContinuingCapture: () => {
      continueCapture = false
    },
  }
}
