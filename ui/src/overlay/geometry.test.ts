import { describe, expect, it } from 'vitest'
import { clickToPage, displayed, selectionOf, tipAnchor, toPhysical } from './geometry'

const at = (x: number, y: number) => ({ x, y })

describe('a click on the page', () => {
  const page = { width: 1512, height: 982 }
  it.each([
    // platform, scale, origin, click, ripple at
    ['linux', 2, at(0, 0), at(700, 300), at(350, 150)],
    ['linux', 2, at(100, 40), at(700, 300), at(300, 130)],
    ['linux', 1, at(0, 0), at(0, 0), at(0, 0)],
    ['linux', 1.5, at(0, 0), at(15, 30), at(10, 20)],
    [null, 2, at(0, 0), at(700, 300), at(350, 150)],
    ['macos', 2, at(0, 0), at(700, 300), at(700, 300)],
    ['macos', 2, at(200, 0), at(700, 300), at(600, 300)],
  ])('%s at scale %s, origin %o: %o is drawn at %o', (platform, scale, origin, click, want) => {
    expect(clickToPage(click.x, click.y, { origin, scale }, page, platform)).toEqual(want)
  })

  // Clicks on another display, or cut to nothing by a broken payload, draw nothing rather
  // than a ripple at a place that was not clicked.
  it.each([
    ['linux', at(-2, 10)],
    ['linux', at(3024, 10)],
    ['linux', at(10, 1964)],
    ['linux', at(Number.NaN, 10)],
    ['linux', at(10, Number.POSITIVE_INFINITY)],
    ['macos', at(-60, 10)],
    ['macos', at(-70, 10)],
    ['macos', at(3000, 1900)],
    ['macos', at(1512, 500)],
  ])('%s: a click at %o off the display draws nothing', (platform, click) => {
    expect(clickToPage(click.x, click.y, { origin: at(0, 0), scale: 2 }, page, platform)).toBeNull()
  })

  it('a click on a second display left of the overlay is not drawn on the overlay', () => {
    // The overlay's display starts at physical x 1920.
    const metrics = { origin: at(1920, 0), scale: 1 }
    expect(clickToPage(1919, 10, metrics, page, 'linux')).toBeNull()
    expect(clickToPage(1920, 10, metrics, page, 'linux')).toEqual(at(0, 10))
  })

  it('a scale of 0 falls back to the device pixel ratio', () => {
    expect(clickToPage(100, 100, { origin: at(0, 0), scale: 0 }, page, 'linux', 2)).toEqual(at(50, 50))
  })
})

describe('a drag sends the physical rectangle', () => {
  it.each([
    // scale, origin, from, to, rect sent
    [1, at(0, 0), at(10, 20), at(110, 70), { x: 10, y: 20, w: 100, h: 50 }],
    [1, at(1920, 0), at(10, 20), at(110, 70), { x: 1930, y: 20, w: 100, h: 50 }],
    // Every direction selects the same rectangle.
    [2, at(0, 0), at(40, 60), at(100, 100), { x: 80, y: 120, w: 120, h: 80 }],
    [2, at(0, 0), at(100, 100), at(40, 60), { x: 80, y: 120, w: 120, h: 80 }],
    [2, at(0, 0), at(100, 60), at(40, 100), { x: 80, y: 120, w: 120, h: 80 }],
    [2, at(0, 0), at(40, 100), at(100, 60), { x: 80, y: 120, w: 120, h: 80 }],
    [2, at(10, 20), at(100, 100), at(40, 60), { x: 90, y: 140, w: 120, h: 80 }],
    [1.5, at(0, 0), at(10.2, 10.2), at(20.6, 30.6), { x: 15, y: 15, w: 16, h: 31 }],
    // Exactly the smallest selection.
    [2, at(0, 0), at(10, 10), at(14, 14), { x: 20, y: 20, w: 8, h: 8 }],
  ])('scale %s, origin %o: %o to %o sends %o', (scale, origin, from, to, want) => {
    expect(toPhysical(selectionOf(from, to), { origin, scale })).toEqual(want)
  })

  it.each([
    ['3 px wide', at(10, 10), at(13, 110)],
    ['3.9 px high', at(10, 10), at(110, 13.9)],
    ['a click without a drag', at(10, 10), at(10, 10)],
  ])('%s is too small to send', (_name, from, to) => {
    expect(toPhysical(selectionOf(from, to), { origin: at(0, 0), scale: 2 })).toBeNull()
  })

  it('the shown selection is rounded, halves up', () => {
    expect(displayed(selectionOf(at(10.2, 10.5), at(20.6, 30.6))!)).toEqual({ x: 10, y: 11, w: 10, h: 20 })
  })
})

describe('the tip beside the pointer', () => {
  const page = { width: 800, height: 600 }
  it.each([
    [at(100, 100), at(114, 88)],
    [at(790, 100), at(788, 88)],
    [at(100, 5), at(114, 12)],
    [at(100, 700), at(114, 588)],
  ])('pointer %o: tip at %o', (pointer, want) => {
    expect(tipAnchor(pointer, page)).toEqual(want)
  })
})
