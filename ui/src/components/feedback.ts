// The feedback form's rules: when an address counts as an e-mail, how long each field may
// be, and the document handed to the back end.
import type { FeedbackPayload, FeedbackProperties } from '../types/backend'
import { readLaunchRecord } from '../composables/analytics'

export const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

// Longest texts the form takes, in characters. With them the whole document always stays
// below the back end's 64 KiB limit for a feedback message, whatever the characters.
export const MAX_NAME_LENGTH = 100
export const MAX_EMAIL_LENGTH = 254
export const MAX_MESSAGE_LENGTH = 8000

export interface FeedbackFields {
  name: string
  email: string
  message: string
}

export const isEmail = (text: string) => EMAIL_PATTERN.test(text)

// The back end's answer to a send in a build without a feedback service.
export const FEEDBACK_UNAVAILABLE = 'sending feedback is not available in this build'

// The message key of the first reason the fields cannot be sent, or null when they can.
export function feedbackProblem(fields: FeedbackFields): string | null {
  const email = fields.email.trim()
  const message = fields.message.trim()
  if (!email) return 'newMode.feedback.emailRequired'
  if (!isEmail(email) || email.length > MAX_EMAIL_LENGTH) return 'newMode.feedback.emailInvalid'
  if (!message) return 'newMode.feedback.messageRequired'
  if (message.length > MAX_MESSAGE_LENGTH) return 'newMode.feedback.messageTooLong'
  if (fields.name.trim().length > MAX_NAME_LENGTH) return 'newMode.feedback.nameTooLong'
  return null
}

// Longest installation fact taken from the launch record (it lives in browser storage).
const MAX_PROPERTY_LENGTH = 200
const text = (value: unknown): string | null => (typeof value === 'string' ? value.slice(0, MAX_PROPERTY_LENGTH) : null)

// Facts about this installation taken from the launch record. The public address is never
// sent, even when an older record holds one.
export function feedbackProperties(record: Record<string, unknown> | null = readLaunchRecord()): FeedbackProperties {
  return {
    os: text(record?.os),
    os_version: text(record?.os_version),
    app_version: text(record?.app_version),
    ip: null,
    distinct_id: text(record?.distinct_id),
    anonymous_id: text(record?.anonymous_id),
  }
}

export function buildFeedbackPayload(fields: FeedbackFields, properties: FeedbackProperties): FeedbackPayload {
  const name = fields.name.trim()
  return {
    message: fields.message.trim(),
    email: fields.email.trim(),
    ...(name ? { name } : {}),
    properties,
  }
}
