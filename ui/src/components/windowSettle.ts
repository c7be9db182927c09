// The page that owns the window's size offers the toolbar a wait for the window to reach the
// size it was last given, so that the capture overlay's screen snapshot never shows the main
// window at a size it is leaving (a palette or preview that just closed).
import type { InjectionKey } from 'vue'

export type WaitForWindowSettled = () => Promise<void>

export const windowSettledKey: InjectionKey<WaitForWindowSettled> = Symbol('windowSettled')

export const settledAlready: WaitForWindowSettled = () => Promise.resolve()
