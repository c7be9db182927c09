import { describe, expect, it } from 'vitest'
import { HOST_UNREACHABLE } from '../bridge'
import {
  clicksPerSecond,
  effectiveInterval,
  intervalFromPosition,
  loadedValues,
  positionFromInterval,
  saveErrorMessageKey,
  savePatch,
} from './autoClickSettings'

describe('speed slider', () => {
  it.each([
    [0, 3000],
    [50, 1510],
    [97, 109],
    [99, 50],
    [100, 20],
    [-5, 3000],
    [120, 20],
  ])('position %i is %i ms', (position, interval) => {
    expect(intervalFromPosition(position)).toBe(interval)
  })

  it.each([
    [3000, 0],
    [5000, 0],
    [100, 97],
    [50, 99],
    [20, 100],
    [5, 100],
  ])('%i ms shows at position %i', (interval, position) => {
    expect(positionFromInterval(interval)).toBe(position)
  })
})

describe('the interval in use', () => {
  it.each([
    ['the slider', { customMode: false, sliderInterval: 250.4, customInterval: 7 }, 250],
    ['the slider, held to its range', { customMode: false, sliderInterval: 5000, customInterval: 7 }, 3000],
    ['a typed value above the slider range', { customMode: true, sliderInterval: 100, customInterval: 5000 }, 5000],
    ['a typed value below the floor', { customMode: true, sliderInterval: 100, customInterval: 7 }, 20],
    ['a typed fraction', { customMode: true, sliderInterval: 100, customInterval: 33.6 }, 34],
    ['an empty input', { customMode: true, sliderInterval: 100, customInterval: Number.NaN }, 20],
  ])('%s', (_name, state, expected) => {
    expect(effectiveInterval(state)).toBe(expected)
  })

  it.each([
    [100, '10.0'],
    [3000, '0.3'],
    [20, '50.0'],
  ])('%i ms is %s clicks per second', (interval, cps) => {
    expect(clicksPerSecond(interval)).toBe(cps)
  })

  it.each([
    ['a long interval', { intervalMs: 5000, clickButton: 'right' }, { sliderInterval: 3000, customInterval: 5000, button: 'right' }],
    ['nothing stored', {}, { sliderInterval: 100, customInterval: 100, button: 'left' }],
    ['an interval below the floor', { intervalMs: 5, clickButton: 'bogus' }, { sliderInterval: 20, customInterval: 20, button: 'left' }],
  ])('loads %s', (_name, behavior, expected) => {
    expect(loadedValues(behavior)).toEqual(expected)
  })
})

describe('saving', () => {
  it('writes the interval, button and strategy and leaves a stored run limit alone', () => {
    const patch = savePatch(20, 'right')
    expect(patch).toEqual({
      behavior: { intervalMs: 20, clickButton: 'right', strategy: { id: 'fixed_interval', params: { intervalMs: 20 } } },
    })
    expect(patch.behavior).not.toHaveProperty('maxDurationMs')
  })

  it.each([
    ['the safety floor', 'RateLimitExceeded: interval_ms 10 below safety floor 20', 'errors.rateLimit'],
    ['a settings file that cannot be written', 'failed to save config: Permission denied (os error 13)', 'newMode.autoClick.saveFailed'],
    ['an error object', { error_code: 'X' }, 'newMode.autoClick.saveFailed'],
    ['no back end', HOST_UNREACHABLE, 'newMode.autoClick.saveUnreachable'],
  ])('a failure from %s has its message', (_name, error, key) => {
    expect(saveErrorMessageKey(error)).toBe(key)
  })
})
