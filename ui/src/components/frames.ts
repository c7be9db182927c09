// Animation frames that still come when the engine holds frames back (a window covered by
// the transparent overlay gets few or none): whichever comes first, the frame or a short
// timer, runs the callback once.
const FALLBACK_MS = 100

const pending = new Map<number, () => void>()

export function requestFrame(callback: () => void): number {
  let done = false
  let timer: ReturnType<typeof setTimeout> | undefined
  const run = () => {
    if (done) return
    done = true
    pending.delete(id)
    if (timer !== undefined) clearTimeout(timer)
    callback()
  }
  const id = requestAnimationFrame(run)
  timer = setTimeout(() => {
    cancelAnimationFrame(id)
    run()
  }, FALLBACK_MS)
  pending.set(id, () => {
    done = true
    clearTimeout(timer)
    cancelAnimationFrame(id)
  })
  return id
}

export function cancelFrame(id: number) {
  pending.get(id)?.()
  pending.delete(id)
}

export function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestFrame(resolve))
}
