// Guarded access to the page's browser storage: a storage that is missing or throws (private
// mode, quota exhausted) never breaks the interface. Reads then give null; writes answer
// whether they took effect, so callers that must not lose data can say so.

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null
  }
}

export function readStorage(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null
  } catch {
    return null
  }
}

export function writeStorage(key: string, value: string): boolean {
  try {
    const target = storage()
    if (!target) return false
    target.setItem(key, value)
    return true
  } catch {
    return false
  }
}

export function removeStorage(key: string): boolean {
  try {
    const target = storage()
    if (!target) return false
    target.removeItem(key)
    return true
  } catch {
    return false
  }
}

// Reads a JSON value; null when absent, empty or not JSON.
export function readStorageJson(key: string): unknown {
  const text = readStorage(key)
  if (!text) return null
  try {
    return JSON.parse(text) as unknown
  } catch {
    return null
  }
}

// Whether the key is stored: true or false when the storage answered, null when it cannot
// be read (so callers never take an unreadable storage for an emptied one).
export function hasStorageKey(key: string): boolean | null {
  try {
    const target = storage()
    if (!target) return null
    return target.getItem(key) !== null
  } catch {
    return null
  }
}
