// A permission guide split at each "[PLUS_ICON]" marker, where the dialog draws the add
// button of the system settings instead of the marker.
export const PLUS_MARKER = '[PLUS_ICON]'

export type GuidePart = { plus: true } | { plus: false; text: string }

export function splitGuide(guide: string): GuidePart[] {
  const parts: GuidePart[] = []
  guide.split(PLUS_MARKER).forEach((text, index) => {
    if (index > 0) parts.push({ plus: true })
    if (text) parts.push({ plus: false, text })
  })
  return parts
}
