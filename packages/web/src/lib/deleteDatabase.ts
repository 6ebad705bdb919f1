/**
 * Deletes an IndexedDB database, waiting at most `ms`: a window that still holds it open blocks
 * the deletion until it lets go, and sign-out or a wipe must not wait for that.
 */
export async function deleteDatabaseWithin(name: string, ms = 2000): Promise<void> {
  if (typeof indexedDB === 'undefined') return
  await new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms)
    const done = () => {
      clearTimeout(timer)
      resolve()
    }
    try {
      const req = indexedDB.deleteDatabase(name)
      req.onsuccess = done
      req.onerror = done
    } catch {
      done()
    }
  })
}
