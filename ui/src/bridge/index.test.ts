import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as bridge from './index'
import {
  checkUpdate,
  closeMainWindow,
  commandErrorCode,
  detectMacPlatform,
  invoke,
  isMacPlatformName,
  listen,
  updaterErrorCode,
} from './index'
import { installFakeHost, type FakeHost } from './fakeHost'

let host: FakeHost
let warn: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  host = installFakeHost()
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => host.uninstall())

describe('invoke', () => {
  it('sends the command with its arguments and resolves with the answer', async () => {
    const post = vi.fn(async (_message: string) => '1{"status":"Idle","reason":null}')
    window.webkit = { messageHandlers: { pavro: { postMessage: post } } }
    await expect(invoke('stop_click', { a: 1 })).resolves.toEqual({ status: 'Idle', reason: null })
    expect(JSON.parse(post.mock.calls[0][0])).toEqual({ cmd: 'stop_click', args: { a: 1 } })
  })

  it.each([
    ['a text', '0"recording_active"', 'recording_active'],
    ['an error object', '0{"error_code":"E"}', { error_code: 'E' }],
    ['a malformed answer', '1{', 'malformed answer to x'],
  ])('rejects with the error value itself for %s', async (_name, answer, value) => {
    window.webkit = { messageHandlers: { pavro: { postMessage: async () => answer } } }
    await expect(invoke('x')).rejects.toEqual(value)
  })

  it('rejects when the page has no host', async () => {
    host.uninstall()
    await expect(invoke('get_config')).rejects.toBe(bridge.HOST_UNREACHABLE)
  })
})

describe('listen', () => {
  it('delivers events until unlistened, and one failing listener does not stop the others', () => {
    const seen: unknown[] = []
    const stopBad = listen('e', () => {
      throw new Error('bad')
    })
    const stop = listen('e', (p) => seen.push(p))
    host.emit('e', 1)
    stop()
    host.emit('e', 2)
    stopBad()
    expect(seen).toEqual([1])
    expect(warn).toHaveBeenCalledTimes(2)
  })
})

describe('error codes', () => {
  it.each<[unknown, string]>([
    ['ACCESSIBILITY_PERMISSION_DENIED: the process is not trusted', 'ACCESSIBILITY_PERMISSION_DENIED'],
    ['recording_active', 'RECORDING_ACTIVE'],
    [new Error('recording_not_idle'), 'ERROR: RECORDING_NOT_IDLE'],
    ['failed: accessibility_permission_denied now', 'ACCESSIBILITY_PERMISSION_DENIED'],
    ['x input_monitoring_permission_denied', 'INPUT_MONITORING_PERMISSION_DENIED'],
    ['Failed to apply: CAPTURE_PERMISSION_DENIED', 'CAPTURE_PERMISSION_DENIED'],
    [{ error_code: 'NETWORK_ERROR' }, 'NETWORK_ERROR'],
    [null, ''],
    [undefined, ''],
  ])('commandErrorCode(%j) is %j', (value, code) => {
    expect(commandErrorCode(value)).toBe(code)
  })

  it.each<[unknown, string]>([
    [{ error_code: 'UPDATE_NOT_FOUND' }, 'UPDATE_NOT_FOUND'],
    [{ errorCode: 'SIGNATURE_INVALID' }, 'SIGNATURE_INVALID'],
    [{ error_code: null, errorCode: 'X' }, 'unknown'],
    [{ error_code: 42 }, '42'],
    [{ other: 1 }, 'unknown'],
    ['NETWORK_ERROR', 'unknown'],
    [7, 'unknown'],
    [null, 'unknown'],
  ])('updaterErrorCode(%j) is %j', (value, code) => {
    expect(updaterErrorCode(value)).toBe(code)
  })
})

describe('command wrappers', () => {
  it('send camelCase argument objects, and a source only when one is given', async () => {
    await bridge.stopClick()
    await bridge.stopClick('')
    await bridge.stopClick('hotkey')
    await bridge.stopRuntimeTask('auto-click-start')
    await bridge.startRecording()
    await bridge.stopRecordingReplay()
    await bridge.setTargetSpec('None', null)
    await bridge.runRuntimeTask('default runtime task')
    await bridge.getWindowGuardForPoint(3, 4)
    await bridge.captureTemplate({ rect: { x: 1, y: 2, w: 3, h: 4 }, imageRef: '/tmp/a.png' })
    await bridge.deleteTemplate('templates/a.png')
    expect(host.calls).toEqual([
      { cmd: 'stop_click', args: {} },
      { cmd: 'stop_click', args: {} },
      { cmd: 'stop_click', args: { source: 'hotkey' } },
      { cmd: 'stop_runtime_task', args: { source: 'auto-click-start' } },
      { cmd: 'start_recording', args: {} },
      { cmd: 'stop_recording_replay', args: {} },
      { cmd: 'set_target_spec', args: { spec: 'None', meta: null } },
      { cmd: 'run_runtime_task', args: { taskInput: 'default runtime task' } },
      { cmd: 'get_window_guard_for_point', args: { x: 3, y: 4 } },
      { cmd: 'capture_template', args: { input: { rect: { x: 1, y: 2, w: 3, h: 4 }, imageRef: '/tmp/a.png' } } },
      { cmd: 'delete_template', args: { templateRef: 'templates/a.png' } },
    ])
  })

  it('pass failures on unchanged', async () => {
    host.fail('start_click_unlimited', 'recording_active')
    await expect(bridge.startClickUnlimited()).rejects.toBe('recording_active')
  })

  it('update wrappers never reject and read the code of a failure', async () => {
    host.on('check_update', { available: true, version: '1.2.0' })
    await expect(checkUpdate()).resolves.toEqual({ ok: true, value: { available: true, version: '1.2.0' } })
    host.fail('check_update', 'plain text')
    await expect(checkUpdate()).resolves.toEqual({ ok: false, error: { error_code: 'unknown' } })
    host.fail('download_update', { errorCode: 'DOWNLOAD_FAILED' })
    await expect(bridge.downloadUpdate()).resolves.toEqual({ ok: false, error: { error_code: 'DOWNLOAD_FAILED' } })
    await expect(bridge.downloadAndInstall()).resolves.toEqual({ ok: true, value: undefined })
    host.uninstall()
    await expect(bridge.setAutoUpdateEnabled(true)).resolves.toEqual({ ok: false, error: { error_code: 'unknown' } })
  })

  it('updater event wrappers pass only truthy payloads on', async () => {
    const seen: unknown[] = []
    const stop = await bridge.onUpdaterStatus((status) => seen.push(status))
    host.emit('updater.status', 'checking')
    host.emit('updater.status', '')
    host.emit('updater.status', null)
    stop()
    host.emit('updater.status', 'done')
    expect(seen).toEqual(['checking'])
  })
})

describe('window helpers', () => {
  it.each<[unknown, boolean]>([
    [' Darwin ', true],
    ['macos', true],
    ['MacOS', true],
    ['linux', false],
    [null, false],
    [undefined, false],
  ])('isMacPlatformName(%j) is %s', (name, mac) => {
    expect(isMacPlatformName(name)).toBe(mac)
  })

  it('detectMacPlatform falls back to the user agent when get_platform fails', async () => {
    host.fail('get_platform', 'nope')
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Macintosh; Intel Mac OS X)')
    await expect(detectMacPlatform()).resolves.toBe(true)
    expect(warn).toHaveBeenCalledWith('get platform failed', 'nope')
  })

  // Which commands the close control tries, by platform, preference and what fails. The
  // framework refuses to hide a window, as the host does.
  it.each<[string, string, string[], string[]]>([
    ['macos', 'exitApplication', [], ['minimize_to_tray']],
    ['macos', 'minimizeToTray', ['minimize_to_tray'], ['minimize_to_tray', 'plugin:window|hide']],
    ['linux', 'minimizeToTray', [], ['minimize_to_tray']],
    ['linux', 'minimizeToTray', ['minimize_to_tray'], ['minimize_to_tray', 'plugin:window|hide', 'exit_app']],
    [
      'linux',
      'minimizeToTray',
      ['minimize_to_tray', 'exit_app'],
      ['minimize_to_tray', 'plugin:window|hide', 'exit_app', 'plugin:window|close'],
    ],
    ['linux', 'exitApplication', [], ['exit_app']],
    ['linux', 'exitApplication', ['exit_app'], ['exit_app', 'plugin:window|close']],
  ])('on %s with %s and %j failing, close runs %j', async (platform, behavior, failing, expected) => {
    host.on('get_platform', platform)
    host.fail('plugin:window|hide', 'command plugin:window|hide not allowed')
    for (const cmd of failing) host.fail(cmd, 'failed')
    await expect(closeMainWindow(behavior)).resolves.toBeUndefined()
    expect(host.names().filter((name) => name !== 'get_platform')).toEqual(expected)
  })
})
