// The texts of a permission prompt. Where the system has a settings page for the permission
// the prompt leads there; elsewhere (X11) the capability comes from the display server, there
// is no page to open, and the prompt says what is missing and offers only to close.
type Translate = (key: string) => string
export type PromptPermission = 'screenRecording' | 'accessibility' | 'inputMonitoring'

const OPEN_KEY: Record<PromptPermission, string> = {
  screenRecording: 'errors.openScreenRecordingSettings',
  accessibility: 'errors.openAccessibilitySettings',
  inputMonitoring: 'errors.openInputMonitoringSettings',
}

export function promptTexts(t: Translate, permission: PromptPermission, systemSettings: boolean) {
  const base = systemSettings ? `errors.${permission}Dialog` : `errors.x11.${permission}Dialog`
  return {
    title: t(`${base}Title`),
    summary: t(`${base}Summary`),
    guide: t(`${base}Guide`),
    actionLabel: systemSettings ? t(OPEN_KEY[permission]) : null,
    dismissLabel: systemSettings ? null : t('errors.permissionClose'),
  }
}
