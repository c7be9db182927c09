// Usage events of the main page. Until an analytics sink is set up every event goes nowhere;
// a failing sink is ignored (analytics never disturbs the interface).

export type UsageProperties = Record<string, unknown>
export type UsageSink = (event: string, properties: UsageProperties) => void

let sink: UsageSink | null = null

export function setUsageSink(next: UsageSink | null) {
  sink = next
}

export function trackUsage(event: string, properties: UsageProperties = {}) {
  try {
    sink?.(event, properties)
  } catch {
    // swallowed on purpose
  }
}
