import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, reactive } from 'vue'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { setUsageSink } from '../composables/analytics'
import { createPageI18n } from '../i18n'
import { useNewUiStore } from '../stores/newUi'
import { useRecordingStore } from '../stores/recording'
import SelectRecordingModal from './SelectRecordingModal.vue'

let host: FakeHost
let wrapper: VueWrapper
let usage: Array<[string, Record<string, unknown>]>
const state = reactive({ open: false, closed: 0 })

// Recording A (number 2) is newer than B (number 1).
function keepRecordings() {
  const recording = useRecordingStore()
  recording.applyRecordingStart({ sessionId: 'B', startedAt: new Date(Date.now() - 60_000).toISOString() })
  recording.applyRecordingResult({ sessionId: 'B', status: 'completed', eventsCount: 1 } as never)
  recording.applyRecordingStart({ sessionId: 'A', startedAt: new Date().toISOString() })
  recording.applyRecordingResult({ sessionId: 'A', status: 'completed', eventsCount: 1 } as never)
  return recording
}

function mountPicker() {
  wrapper = mount(
    defineComponent({
      render: () =>
        h(SelectRecordingModal, {
          open: state.open,
          onClose: () => {
            state.closed += 1
            state.open = false
          },
        }),
    }),
    { global: { plugins: [createPageI18n('en-US')] }, attachTo: document.body },
  )
}

const titles = () => wrapper.findAll('.new-recording-item').map((item) => item.find('.new-recording-title').text())
const item = (id: string) => wrapper.find(`.new-recording-item[data-id="${id}"]`)

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  host = installFakeHost({})
  usage = []
  setUsageSink((event, properties) => usage.push([event, properties]))
  Object.assign(state, { open: false, closed: 0 })
})

afterEach(() => {
  wrapper.unmount()
  setUsageSink(null)
  host.uninstall()
  document.body.innerHTML = ''
})

describe('SelectRecordingModal', () => {
  it('selects the newest recording, and the next one when the selected one is deleted', async () => {
    keepRecordings()
    const ui = useNewUiStore()
    mountPicker()
    expect(ui.selectedRecordingId).toBe('A')
    state.open = true
    await flushPromises()
    expect(titles()).toEqual(['Recording 2', 'Recording 1'])
    expect(item('A').classes()).toContain('active')
    expect(item('A').find('.new-recording-check').exists()).toBe(true)

    await item('A').find('.new-recording-delete').trigger('click')
    expect(ui.selectedRecordingId).toBe('A')
    await item('A').find('.new-recording-delete-cancel').trigger('click')
    expect(item('A').find('.new-recording-delete-actions').exists()).toBe(false)

    await item('A').find('.new-recording-delete').trigger('click')
    await item('A').find('.new-recording-delete-confirm').trigger('click')
    await flushPromises()
    expect(titles()).toEqual(['Recording 1'])
    expect(ui.selectedRecordingId).toBe('B')

    await item('B').find('.new-recording-delete').trigger('click')
    await item('B').find('.new-recording-delete-confirm').trigger('click')
    await flushPromises()
    expect(wrapper.find('.new-recording-empty').text()).toBe('No recordings yet.')
    expect(ui.selectedRecordingId).toBe(null)
    expect(state.closed).toBe(0)
  })

  it('keeps the recording in progress', async () => {
    const recording = keepRecordings()
    recording.applyRecordingStart({ sessionId: 'live', startedAt: new Date(Date.now() + 1000).toISOString() })
    state.open = true
    mountPicker()
    await flushPromises()
    await item('live').find('.new-recording-delete').trigger('click')
    await item('live').find('.new-recording-delete-confirm').trigger('click')
    await flushPromises()
    expect(item('live').exists()).toBe(true)
  })

  it.each([
    ['a click', (el: ReturnType<typeof item>) => el.trigger('click')],
    ['Enter', (el: ReturnType<typeof item>) => el.trigger('keydown', { key: 'Enter' })],
    ['Space', (el: ReturnType<typeof item>) => el.trigger('keydown', { key: ' ' })],
  ])('%s chooses a recording, reports it and closes', async (_name, choose) => {
    const recording = keepRecordings()
    const ui = useNewUiStore()
    state.open = true
    mountPicker()
    await flushPromises()
    await choose(item('B'))
    expect(ui.selectedRecordingId).toBe('B')
    const started = Math.floor(Date.parse(recording.sessionsById.B.startedAt) / 1000)
    expect(usage).toEqual([['record_load', { record_id: `rec_${started}_001`, source: 'picker' }]])
    expect(state.closed).toBe(1)
  })

  it('closes when the window loses focus, only while open', async () => {
    mountPicker()
    window.dispatchEvent(new Event('blur'))
    expect(state.closed).toBe(0)
    state.open = true
    await flushPromises()
    window.dispatchEvent(new Event('blur'))
    await flushPromises()
    expect(state.closed).toBe(1)
    window.dispatchEvent(new Event('blur'))
    expect(state.closed).toBe(1)
  })

  it('lets Escape pressed on a delete button reach the window, and never chooses the item by it', async () => {
    keepRecordings()
    state.open = true
    mountPicker()
    await flushPromises()
    const seen: string[] = []
    const onWindowKey = (event: KeyboardEvent) => seen.push(event.key + (event.defaultPrevented ? ' (prevented)' : ''))
    window.addEventListener('keydown', onWindowKey)
    try {
      const remove = item('B').find('.new-recording-delete')
      await remove.trigger('keydown', { key: 'Escape' })
      await remove.trigger('keydown', { key: 'Enter' })
    } finally {
      window.removeEventListener('keydown', onWindowKey)
    }
    expect(seen).toEqual(['Escape', 'Enter'])
    expect(useNewUiStore().selectedRecordingId).toBe('A')
  })
})
