import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, reactive } from 'vue'
import { NMessageProvider } from 'naive-ui'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { setUsageSink, LAUNCH_CACHE_KEY } from '../composables/analytics'
import { createPageI18n } from '../i18n'
import FeedbackModal from './FeedbackModal.vue'
import { FEEDBACK_UNAVAILABLE, MAX_MESSAGE_LENGTH, buildFeedbackPayload, feedbackProblem, feedbackProperties } from './feedback'

let host: FakeHost
let wrapper: VueWrapper
let usage: Array<[string, Record<string, unknown>]>
const state = reactive({ open: true })

function mountForm(locale = 'en-US') {
  wrapper = mount(
    defineComponent({
      render: () =>
        h(NMessageProvider, null, {
          default: () => h(FeedbackModal, { open: state.open, onClose: () => (state.open = false) }),
        }),
    }),
    { global: { plugins: [createPageI18n(locale)] }, attachTo: document.body },
  )
}

async function fill(values: { name?: string; email?: string; message?: string }) {
  const set = async (id: string, value: string | undefined) => {
    if (value === undefined) return
    const input = wrapper.find<HTMLInputElement | HTMLTextAreaElement>(`#new-feedback-${id}`)
    await input.setValue(value)
  }
  await set('name', values.name)
  await set('email', values.email)
  await set('message', values.message)
}

const submitButton = () => wrapper.find<HTMLButtonElement>('button[type="submit"]')
const toasts = () => document.body.querySelector('.n-message-container')?.textContent ?? ''
const shortcut = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true }))

beforeEach(() => {
  localStorage.clear()
  host = installFakeHost()
  usage = []
  setUsageSink((event, props) => usage.push([event, props]))
  state.open = true
  mountForm()
})

afterEach(() => {
  vi.restoreAllMocks()
  wrapper.unmount()
  host.uninstall()
  setUsageSink(null)
  document.body.innerHTML = ''
})

describe('feedback rules', () => {
  it.each([
    ['', 'hi', 'newMode.feedback.emailRequired'],
    ['   ', 'hi', 'newMode.feedback.emailRequired'],
    ['a@b', 'hi', 'newMode.feedback.emailInvalid'],
    ['a@b.', 'hi', 'newMode.feedback.emailInvalid'],
    ['a b@c.de', 'hi', 'newMode.feedback.emailInvalid'],
    ['a@@c.de', 'hi', 'newMode.feedback.emailInvalid'],
    ['a@c.de', '  \n ', 'newMode.feedback.messageRequired'],
    ['a@c.de', 'x'.repeat(MAX_MESSAGE_LENGTH + 1), 'newMode.feedback.messageTooLong'],
    [' a@c.d ', 'x'.repeat(MAX_MESSAGE_LENGTH), null],
    ['first.last+tag@mail.example.com', 'hi', null],
  ])('e-mail %j with message %j: %s', (email, message, problem) => {
    expect(feedbackProblem({ name: '', email, message })).toBe(problem)
  })

  it('trims the fields, leaves out an empty name and never sends an IP address', () => {
    localStorage.setItem(
      LAUNCH_CACHE_KEY,
      JSON.stringify({ os: 'linux', os_version: '6.1', app_version: '1.2.3', ip: '203.0.113.9', distinct_id: 'd', anonymous_id: 'a' }),
    )
    const properties = feedbackProperties()
    expect(properties).toEqual({ os: 'linux', os_version: '6.1', app_version: '1.2.3', ip: null, distinct_id: 'd', anonymous_id: 'a' })
    expect(buildFeedbackPayload({ name: '   ', email: ' a@c.de ', message: ' hi \n' }, properties)).toEqual({
      message: 'hi',
      email: 'a@c.de',
      properties,
    })
    expect(buildFeedbackPayload({ name: ' Ann ', email: 'a@c.de', message: 'hi' }, properties).name).toBe('Ann')
  })

  it.each(['not json', '[1,2]', '"text"', 'null'])('a launch record %j sends the six properties as null', (stored) => {
    localStorage.setItem(LAUNCH_CACHE_KEY, stored)
    expect(Object.values(feedbackProperties())).toEqual([null, null, null, null, null, null])
  })
})

describe('FeedbackModal', () => {
  it('keeps the button disabled until the e-mail and message are ready', async () => {
    expect(submitButton().element.disabled).toBe(true)
    await fill({ email: 'a@b', message: 'hello' })
    expect(submitButton().element.disabled).toBe(true)
    await fill({ email: 'a@b.co' })
    expect(submitButton().element.disabled).toBe(false)
    await fill({ message: '   ' })
    expect(submitButton().element.disabled).toBe(true)
  })

  it('the shortcut reports what is missing and sends nothing', async () => {
    await fill({ email: 'a@b', message: 'hello' })
    shortcut()
    await flushPromises()
    expect(toasts()).toContain('Please enter a valid email.')
    expect(host.names()).not.toContain('submit_feedback')
  })

  it('a sent message empties the form, closes it and says thanks', async () => {
    await fill({ name: ' Ann ', email: ' ann@example.org ', message: ' It works \n' })
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    const sent = host.argsOf('submit_feedback')
    expect(sent).toHaveLength(1)
    expect(sent[0].payload).toMatchObject({ name: 'Ann', email: 'ann@example.org', message: 'It works' })
    expect((sent[0].payload as { properties: { ip: unknown } }).properties.ip).toBeNull()
    expect(toasts()).toContain('Thanks! Feedback sent.')
    expect(usage).toContainEqual(['feedback_submit', { result: 'success' }])
    expect(state.open).toBe(false)
    state.open = true
    await flushPromises()
    expect(wrapper.find<HTMLInputElement>('#new-feedback-email').element.value).toBe('')
  })

  it('a failed send keeps every field and shows a plain error, not the back end text', async () => {
    host.fail('submit_feedback', 'HTTP 503 Service Unavailable')
    await fill({ name: 'Ann', email: 'ann@example.org', message: 'Keep me' })
    shortcut()
    await flushPromises()
    expect(toasts()).toContain('Failed to send. Please try again.')
    expect(toasts()).not.toContain('503')
    expect(usage).toContainEqual(['feedback_submit', { result: 'error' }])
    expect(state.open).toBe(true)
    expect(wrapper.find<HTMLTextAreaElement>('#new-feedback-message').element.value).toBe('Keep me')
    expect(submitButton().element.disabled).toBe(false)
  })

  it('a second shortcut while sending sends nothing more; the text survives a blur close', async () => {
    let answer!: () => void
    host.on('submit_feedback', () => new Promise<void>((resolve) => (answer = resolve)))
    await fill({ email: 'ann@example.org', message: 'once' })
    shortcut()
    shortcut()
    await flushPromises()
    expect(host.argsOf('submit_feedback')).toHaveLength(1)
    expect(submitButton().text()).toContain('Sending...')
    answer()
    await flushPromises()
    expect(state.open).toBe(false)
    state.open = true
    await flushPromises()

    await fill({ email: 'bob@example.org', message: 'draft' })
    window.dispatchEvent(new Event('blur'))
    await flushPromises()
    expect(state.open).toBe(false)
    state.open = true
    await flushPromises()
    expect(wrapper.find<HTMLTextAreaElement>('#new-feedback-message').element.value).toBe('draft')
  })

  it.each([
    ['en-US', 'Sending feedback is not available in this build.'],
    ['zh-CN', '此版本不支持发送反馈。'],
  ])('a build without a feedback service says so (%s) and sends nothing', async (locale, notice) => {
    wrapper.unmount()
    host.on('feedback_configured', false)
    mountForm(locale)
    await flushPromises()
    expect(wrapper.get('.new-feedback-unavailable').text()).toBe(notice)
    expect(wrapper.find('form').exists()).toBe(false)
    shortcut()
    await flushPromises()
    expect(toasts()).toContain(notice)
    expect(host.names().filter((name) => name !== 'feedback_configured')).toEqual([])
    expect(usage).toEqual([])
  })

  it('asks once whether feedback can be sent, and shows the form while it cannot tell', async () => {
    expect(host.names()).toEqual(['feedback_configured'])
    state.open = false
    await flushPromises()
    state.open = true
    await flushPromises()
    expect(host.names()).toEqual(['feedback_configured'])

    wrapper.unmount()
    host.fail('feedback_configured', 'Command feedback_configured not found')
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    mountForm()
    await flushPromises()
    expect(wrapper.find('form').exists()).toBe(true)
  })

  it('a send the back end answers as not available turns the form into the notice', async () => {
    host.fail('submit_feedback', FEEDBACK_UNAVAILABLE)
    await fill({ email: 'ann@example.org', message: 'hello' })
    shortcut()
    await flushPromises()
    expect(toasts()).toContain('Sending feedback is not available in this build.')
    expect(toasts()).not.toContain('Failed to send')
    expect(usage).toEqual([])
    expect(wrapper.find('.new-feedback-unavailable').exists()).toBe(true)
  })
})
