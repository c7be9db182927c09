import { describe, expect, it } from 'vitest'
import { clampSize, clampWidth, WindowSizer, type Size, type SizerHost } from './windowSizing'

// A page whose toolbar needs `content` px and whose open element, when there is one, asks for
// `open`; the window starts at `inner`.
function fakePage(init: { content?: number | null; inner?: Size; maxHeight?: number | null }) {
  const state = {
    expanded: false,
    content: init.content === undefined ? 650 : init.content,
    open: null as Size | null,
    inner: init.inner ?? { width: 680, height: 106 },
    bar: 0,
    toasts: 0,
    maxHeight: init.maxHeight ?? null,
    running: false,
    sets: [] as Size[],
    frames: [] as Array<() => void>,
    // Runs once, during the frame a resize waits for after writing the bar width.
    duringFrame: null as (() => void) | null,
  }
  const host: SizerHost = {
    isExpanded: () => state.expanded,
    contentWidth: () => state.content,
    expandedSize: () => state.open,
    unobserve: () => {},
    setBarWidth: (w) => (state.bar = w),
    nextFrame: async () => {
      const change = state.duringFrame
      state.duringFrame = null
      change?.()
    },
    innerSize: async () => state.inner,
    setSize: async (size) => {
      state.sets.push(size)
      state.inner = size
    },
    maxHeight: () => state.maxHeight,
    toastHeight: () => state.toasts,
    keepsWidth: () => state.running,
  }
  const raf = (cb: () => void) => state.frames.push(cb)
  const sizer = new WindowSizer(host, raf, () => {})
  const flushFrames = async () => {
    while (state.frames.length) {
      const frame = state.frames.splice(0)
      frame.forEach((cb) => cb())
      await new Promise((r) => setTimeout(r, 0))
    }
  }
  return { state, sizer, flushFrames }
}

describe('window size limits', () => {
  it.each([
    [500, 620],
    [619.2, 620],
    [650.1, 651],
    [680, 680],
    [900, 680],
    [Number.NaN, 680],
  ])('width %s becomes %s', (width, expected) => {
    expect(clampWidth(width)).toBe(expected)
  })

  it('never goes below 106 high and rounds heights up', () => {
    expect(clampSize({ width: 640, height: 40 })).toEqual({ width: 640, height: 106 })
    expect(clampSize({ width: 640, height: 300.2 })).toEqual({ width: 640, height: 301 })
  })
})

describe('WindowSizer', () => {
  it('fits the collapsed window to the toolbar, and to 680 without one', async () => {
    const page = fakePage({ content: 640.4 })
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.sets).toEqual([{ width: 641, height: 106 }])
    expect(page.state.bar).toBe(641)

    const bare = fakePage({ content: null, inner: { width: 600, height: 50 } })
    bare.sizer.schedule()
    await bare.flushFrames()
    expect(bare.state.sets).toEqual([{ width: 680, height: 106 }])
  })

  it('coalesces requests of one frame and skips sizes already set or already there', async () => {
    const page = fakePage({ content: 660 })
    page.sizer.schedule()
    page.sizer.schedule()
    page.sizer.schedule()
    await page.flushFrames()
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.sets).toEqual([{ width: 660, height: 106 }])

    const there = fakePage({ content: 680, inner: { width: 680, height: 106 } })
    there.sizer.schedule()
    await there.flushFrames()
    expect(there.state.sets).toEqual([])
  })

  it('grows to an open dialog and returns to the width it had', async () => {
    const page = fakePage({ content: 630 })
    page.sizer.schedule()
    await page.flushFrames()

    // Settings open: the window keeps its width unless the dialog needs more.
    page.state.expanded = true
    page.state.open = { width: 601, height: 620.5 }
    page.state.content = 675 // the bar re-laid itself out meanwhile
    await page.sizer.onExpandedChange(true)
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.sets.at(-1)).toEqual({ width: 630, height: 621 })

    page.state.open = { width: 700, height: 400 }
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.sets.at(-1)).toEqual({ width: 680, height: 400 })

    // Closed: back to 106 high at the width from before.
    page.state.expanded = false
    page.state.open = null
    await page.sizer.onExpandedChange(false)
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.sets.at(-1)).toEqual({ width: 630, height: 106 })

    // Later resizes follow the toolbar again.
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.sets.at(-1)).toEqual({ width: 675, height: 106 })
  })

  it('keeps its width through a run whose toolbar is narrower, and grows for a wider one', async () => {
    const page = fakePage({ content: 651 })
    page.sizer.schedule()
    await page.flushFrames()
    // The run starts: its status line is shorter, the window stays as it is.
    page.state.running = true
    page.state.content = 620
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.bar).toBe(651)
    // It ends: the idle toolbar needs the same width again, so nothing is resized at either end.
    page.state.running = false
    page.state.content = 651
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.sets).toEqual([{ width: 651, height: 106 }])

    // A running toolbar that needs more room still gets it, and the window narrows after the run.
    page.state.running = true
    page.state.content = 670
    page.sizer.schedule()
    await page.flushFrames()
    page.state.running = false
    page.state.content = 651
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.sets.slice(1)).toEqual([{ width: 670, height: 106 }, { width: 651, height: 106 }])
  })

  it('grows below the toolbar while toasts show, and back when they are gone', async () => {
    const page = fakePage({ content: 650 })
    page.state.toasts = 120
    page.sizer.schedule()
    await page.flushFrames()
    // 102 px of window buttons and toolbar, the toasts, 12 px for their shadow.
    expect(page.state.sets.at(-1)).toEqual({ width: 650, height: 234 })

    // A dialog taller than the toasts need keeps its own height.
    page.state.expanded = true
    page.state.open = { width: 600, height: 500 }
    await page.sizer.onExpandedChange(true)
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.sets.at(-1)).toEqual({ width: 650, height: 500 })

    page.state.expanded = false
    page.state.open = null
    page.state.toasts = 0
    await page.sizer.onExpandedChange(false)
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.sets.at(-1)).toEqual({ width: 650, height: 106 })
  })

  it.each([
    ['a dialog taller than the screen', 646, 540, 540],
    ['a dialog that fits', 500, 540, 500],
    ['an unknown screen', 646, null, 646],
    ['a screen lower than the toolbar', 646, 80, 106],
  ])('holds the window to the screen: %s', async (_, wanted, screen, height) => {
    const page = fakePage({ content: 650, maxHeight: screen, inner: { width: 650, height: 300 } })
    page.state.expanded = true
    page.state.open = { width: 600, height: wanted }
    await page.sizer.onExpandedChange(true)
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.sets.at(-1)?.height).toBe(height)
  })

  it('uses 640 high when an expanded window has nothing to measure', async () => {
    const page = fakePage({ content: 650, inner: { width: 650, height: 106 } })
    page.state.expanded = true
    await page.sizer.onExpandedChange(true)
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.sets).toEqual([{ width: 650, height: 640 }])
  })

  it('ignores a failing resize and tries again on the next request', async () => {
    const page = fakePage({ content: 640 })
    let fail = true
    const setSize = page.state.sets.push.bind(page.state.sets)
    ;(page.sizer as unknown as { host: SizerHost }).host.setSize = async (size) => {
      if (fail) throw new Error('no window')
      setSize(size)
    }
    page.sizer.schedule()
    await page.flushFrames()
    fail = false
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.sets).toEqual([{ width: 640, height: 106 }])
  })

  it('grows only to the palette it measured when the palette closes during the resize', async () => {
    const page = fakePage({ content: 650, inner: { width: 650, height: 106 } })
    // The palette opens; the pick that closes it lands in the frame the resize waits for.
    page.state.expanded = true
    page.state.open = { width: 650, height: 330 }
    await page.sizer.onExpandedChange(true)
    page.state.duringFrame = () => {
      page.state.expanded = false
      page.state.open = null
    }
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.sets).toEqual([])
    expect(page.state.inner).toEqual({ width: 650, height: 106 })

    // Open long enough to be measured, then closed in the middle of the next resize.
    page.state.expanded = true
    page.state.open = { width: 650, height: 330 }
    page.sizer.schedule()
    await page.flushFrames()
    page.state.duringFrame = () => {
      page.state.expanded = false
      page.state.open = null
    }
    page.sizer.schedule()
    await page.flushFrames()
    expect(page.state.sets).toEqual([
      { width: 650, height: 330 },
      { width: 650, height: 106 },
    ])
  })

  it('goes back to a size it is still at when an earlier resize is on its way', async () => {
    const page = fakePage({ content: 650, inner: { width: 650, height: 106 } })
    const host = (page.sizer as unknown as { host: SizerHost }).host
    const pending: Size[] = []
    host.setSize = async (size) => {
      page.state.sets.push(size)
      pending.push(size) // the window manager applies it later
    }
    const apply = (size: Size) => (page.sizer as unknown as { apply(s: Size): Promise<void> }).apply(size)
    await apply({ width: 650, height: 300 }) // a toast shows
    await apply({ width: 650, height: 106 }) // and goes before the window grew
    for (const size of pending) page.state.inner = size
    expect(page.state.sets).toEqual([{ width: 650, height: 300 }, { width: 650, height: 106 }])
    expect(page.state.inner).toEqual({ width: 650, height: 106 })
  })

  it('settles once the window reports the size last set', async () => {
    const page = fakePage({ content: 650, inner: { width: 650, height: 330 } })
    // The window manager applies a resize a few polls after it is asked for.
    let lag = 0
    const host = (page.sizer as unknown as { host: SizerHost }).host
    const pending: Size[] = []
    host.setSize = async (size) => {
      page.state.sets.push(size)
      pending.push(size)
      lag = 3
    }
    host.innerSize = async () => {
      if (lag > 0 && --lag === 0) page.state.inner = pending.shift()!
      return page.state.inner
    }
    host.nextFrame = () => new Promise((resolve) => setTimeout(resolve, 0))
    page.sizer.schedule()
    let settled = false
    const done = page.sizer.settled().then(() => (settled = true))
    await new Promise((r) => setTimeout(r, 0))
    expect(settled).toBe(false)
    await page.flushFrames()
    await done
    expect(page.state.sets).toEqual([{ width: 650, height: 106 }])
    expect(page.state.inner).toEqual({ width: 650, height: 106 })

    // A window that never reports the size does not hold the caller for long.
    host.innerSize = async () => ({ width: 650, height: 500 })
    const start = Date.now()
    await page.sizer.settled(50)
    expect(Date.now() - start).toBeLessThan(1000)
  })
})
