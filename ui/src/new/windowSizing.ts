// Sizes the frameless main window to what it shows: the 106 px toolbar, or the toolbar with
// the open dialog, palette or preview hanging below it.
//
// Requests are coalesced to one resize per animation frame; the native window is only
// resized when the size differs from the last one set and from its current inner size.

export const MIN_WIDTH = 620
export const MAX_WIDTH = 680
export const COLLAPSED_HEIGHT = 106
export const EXPANDED_FALLBACK_HEIGHT = 640

export interface Size {
  width: number
  height: number
}

export function clampWidth(width: number): number {
  if (!Number.isFinite(width)) return MAX_WIDTH
  return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.ceil(width)))
}

// `maxHeight` is the room the screen offers (its work area); a taller window could not be
// seen whole, so what it shows scrolls instead.
export function clampSize(size: Size, maxHeight: number | null = null): Size {
  let height = Math.ceil(size.height)
  if (maxHeight !== null && Number.isFinite(maxHeight) && maxHeight > 0) height = Math.min(height, Math.floor(maxHeight))
  return { width: clampWidth(size.width), height: Math.max(COLLAPSED_HEIGHT, height) }
}

// What the page offers the sizer: measures of the rendered content and the window itself.
export interface SizerHost {
  isExpanded(): boolean
  // The width the toolbar needs with nothing condensed; null without a toolbar.
  contentWidth(): number | null
  // The window size that shows the open element at the given bar width; null when nothing
  // open can be measured.
  expandedSize(barWidth: number): Size | null
  // Stop observing the open dialog's size.
  unobserve(): void
  setBarWidth(width: number): void
  nextFrame(): Promise<void>
  // The window's inner size in logical pixels; null when unknown.
  innerSize(): Promise<Size | null>
  setSize(size: Size): Promise<void>
  // The tallest window the screen can show whole, in logical pixels; null when unknown.
  maxHeight?(): number | null
  // The height that toasts shown below the toolbar take, 0 when none is shown.
  toastHeight?(): number
  // True while the toolbar shows a run: the collapsed window does not narrow then, so that a
  // run's start and stop change the toolbar's look without resizing the window (a resize
  // lays out and repaints the whole page).
  keepsWidth?(): boolean
}

// Where toasts sit: below the window-button row and the toolbar, clear of the bar's shadow.
export const TOAST_TOP = 30 + 66 + 6
// Room kept under the lowest toast for its shadow.
export const TOAST_BOTTOM = 12

export class WindowSizer {
  expandedWidth: number | null = null
  collapsedWidth: number | null = null
  restoreWidth: number | null = null
  lastSize: Size | null = null
  // The last size asked of the window, until the window is seen at it.
  private asked: Size | null = null

  private frame: number | null = null
  private running: Promise<void> | null = null
  private again = false
  private wasExpanded = false
  private disposed = false

  constructor(
    private readonly host: SizerHost,
    private readonly raf: (cb: () => void) => number = (cb) => requestAnimationFrame(cb),
    private readonly caf: (id: number) => void = (id) => cancelAnimationFrame(id),
  ) {}

  // Several requests within one frame give one resize; `frames` > 1 waits that many frames.
  schedule(frames = 1) {
    if (this.disposed) return
    if (this.frame !== null) {
      if (frames <= 1) return
      this.caf(this.frame)
      this.frame = null
    }
    const tick = (left: number) => {
      if (left > 1) {
        this.frame = this.raf(() => tick(left - 1))
        return
      }
      this.frame = null
      void this.run()
    }
    this.frame = this.raf(() => tick(frames))
  }

  // Resolves once no resize is waiting or running and the window reports the size last set,
  // or after `timeoutMs` at the latest: what is taken from the screen next (a capture) then
  // shows the window as it is drawn, not a size it is leaving.
  async settled(timeoutMs = 1000): Promise<void> {
    const deadline = Date.now() + timeoutMs
    while (!this.disposed && Date.now() < deadline) {
      if (this.running) {
        await this.running
        continue
      }
      if (this.frame !== null) {
        await this.host.nextFrame()
        continue
      }
      const want = this.lastSize
      if (!want) return
      let inner: Size | null = null
      try {
        inner = await this.host.innerSize()
      } catch {
        return
      }
      if (!inner || (Math.round(inner.width) === want.width && Math.round(inner.height) === want.height)) {
        if (this.running === null && this.frame === null) return
        continue
      }
      await this.host.nextFrame()
    }
  }

  dispose() {
    this.disposed = true
    if (this.frame !== null) this.caf(this.frame)
    this.frame = null
  }

  // Called when the window starts or stops showing more than the toolbar.
  async onExpandedChange(expanded: boolean) {
    if (expanded === this.wasExpanded) return
    this.wasExpanded = expanded
    if (expanded) {
      const inner = await this.innerWidth()
      const width = inner ?? this.contentWidth()
      this.expandedWidth = width
      this.collapsedWidth = width
      this.restoreWidth = null
    } else {
      this.restoreWidth = this.collapsedWidth
      this.expandedWidth = null
    }
  }

  async run(): Promise<void> {
    if (this.running) {
      this.again = true
      return this.running
    }
    this.running = (async () => {
      try {
        do {
          this.again = false
          await this.resizeOnce()
        } while (this.again && !this.disposed)
      } finally {
        this.running = null
      }
    })()
    return this.running
  }

  private contentWidth(): number {
    const width = this.host.contentWidth()
    return clampWidth(width ?? MAX_WIDTH)
  }

  private async innerWidth(): Promise<number | null> {
    try {
      const inner = await this.host.innerSize()
      return inner && inner.width > 0 ? clampWidth(inner.width) : null
    } catch {
      return null
    }
  }

  private async resizeOnce() {
    const expanded = this.host.isExpanded()
    let content: number | null = null
    if (!expanded || this.expandedWidth === null) content = this.contentWidth()
    if (expanded && this.expandedWidth === null) this.expandedWidth = (await this.innerWidth()) ?? content ?? MAX_WIDTH
    let bar = clampWidth(expanded ? this.expandedWidth! : (this.restoreWidth ?? content ?? MAX_WIDTH))
    if (!expanded && this.restoreWidth === null && this.collapsedWidth !== null && this.host.keepsWidth?.())
      bar = Math.max(bar, this.collapsedWidth)
    this.host.setBarWidth(bar)
    await this.host.nextFrame()
    if (this.disposed) return
    // What is open may have changed during the frame (a palette closed by the pick that
    // follows its opening): sizing by the old state would grow the window to the fallback
    // height for an element that is no longer there. Start again from what is open now.
    if (this.host.isExpanded() !== expanded) {
      this.again = true
      return
    }

    const open = expanded ? this.host.expandedSize(bar) : null
    let target: Size
    if (open) {
      target = { width: Math.max(bar, open.width), height: open.height }
    } else {
      this.host.unobserve()
      target = { width: bar, height: expanded ? EXPANDED_FALLBACK_HEIGHT : COLLAPSED_HEIGHT }
      if (!expanded) {
        this.collapsedWidth = bar
        this.restoreWidth = null
      }
    }
    // Toasts have room of their own below the toolbar: the window grows while one shows, so
    // that none is drawn over the bar and its start/stop button.
    const toasts = this.host.toastHeight?.() ?? 0
    if (toasts > 0) target.height = Math.max(target.height, TOAST_TOP + toasts + TOAST_BOTTOM)
    await this.apply(clampSize(target, this.host.maxHeight?.() ?? null))
  }

  private async apply(size: Size) {
    if (this.lastSize && this.lastSize.width === size.width && this.lastSize.height === size.height) return
    let inner: Size | null = null
    try {
      inner = await this.host.innerSize()
    } catch {
      inner = null
    }
    this.lastSize = size
    const at = (s: Size | null, want: Size) =>
      s !== null && Math.round(s.width) === want.width && Math.round(s.height) === want.height
    if (this.asked && at(inner, this.asked)) this.asked = null
    // Already at the size, unless an earlier resize is still on its way: that one would land
    // after this look and leave the window at the earlier size (tall after a toast).
    if (at(inner, size) && (this.asked === null || at(this.asked, size))) return
    try {
      await this.host.setSize(size)
      this.asked = size
    } catch {
      // The window keeps its size; the next change tries again.
      this.lastSize = null
    }
  }
}
