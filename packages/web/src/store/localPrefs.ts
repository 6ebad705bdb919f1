// Device-local preferences in localStorage. Storage may refuse reads or writes
// (private modes, quota): reads then answer null and writes are dropped, so a
// choice lasts for the page only.

export function readPref(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

export function writePref(key: string, value: string): void {
  try {
    localStorage.setItem(key, value)
  } catch {
    /* ignored: the value lives for this page only */
  }
}

export function removePref(key: string): void {
  try {
    localStorage.removeItem(key)
  } catch {
    /* ignored */
  }
}
