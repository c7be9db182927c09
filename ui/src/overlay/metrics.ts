// The overlay window's place on the screen, as the page reads it from the framework.
import type { WindowMetrics } from './geometry'

// How long a ripple stays on the page; its animation lasts as long.
export const RIPPLE_MS = 200

export interface MetricsSource {
  innerPosition(): Promise<{ x: number; y: number }>
  scaleFactor(): Promise<number>
}

// Position and scale read together; a scale of 0 or none counts as the device pixel ratio,
// else 1.
export async function readWindowMetrics(source: MetricsSource): Promise<WindowMetrics> {
  const [position, factor] = await Promise.all([source.innerPosition(), source.scaleFactor()])
  return { origin: { x: position.x, y: position.y }, scale: factor || window.devicePixelRatio || 1 }
}
