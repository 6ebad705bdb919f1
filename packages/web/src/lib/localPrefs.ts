// Device-local preferences in localStorage. Storage may refuse reads or writes
// (private modes, quota): reads then answer null and writes are dropped, so a
// choice lasts for the page only; a caller that must not lose a write checks
// the answer of `writePref`.

export function readPref(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

/** Whether the value was stored. */
export function writePref(key: string, value: string): boolean {
  try {
    localStorage.setItem(key, value)
    return true
  } catch {
    return false
  }
}

export function removePref(key: string): void {
  try {
    localStorage.removeItem(key)
  } catch {
    /* ignored */
  }
}
