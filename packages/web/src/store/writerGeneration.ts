// Sealing at rest arrived with a new writer generation. A tab of an older build
// keeps writing unsealed rows next to a newer tab's sealed ones; when a sealing
// writer announces itself, such a tab reloads (once per browser session) to run
// the current build.

export const WRITER_GEN_CHANNEL = 'ml-writer-gen'
export const SEALED_WRITER_ACTIVE = 'sealed-writer-active'
export const WRITER_GEN_RELOADED = 'ml:writer-gen-reloaded'

export interface WriterGenerationParts {
  /** Switches sealing at rest on for this page's database. */
  seal(): void
  /** This page's database seals what it writes. */
  sealing(): boolean
  reload(): void
}

function reloadOnce(reload: () => void): void {
  try {
    if (sessionStorage.getItem(WRITER_GEN_RELOADED) !== null) return
    sessionStorage.setItem(WRITER_GEN_RELOADED, '1')
  } catch {
    // Without session storage nothing could stop a reload loop.
    return
  }
  reload()
}

/** Reloads this page (once per session) when a sealing writer appears while it does not seal. */
export function listenForSealedWriters(parts: Pick<WriterGenerationParts, 'sealing' | 'reload'>): void {
  if (typeof BroadcastChannel === 'undefined') return
  // Stays open for the page's lifetime.
  const listener = new BroadcastChannel(WRITER_GEN_CHANNEL)
  listener.onmessage = (e: MessageEvent) => {
    if (e.data === SEALED_WRITER_ACTIVE && !parts.sealing()) reloadOnce(parts.reload)
  }
}

/**
 * Switches sealing on, then listens on the channel and announces this page as a
 * sealing writer. Only the announcements need the channel: a page without one seals too.
 */
export function joinWriterGeneration(parts: WriterGenerationParts): void {
  parts.seal()
  if (typeof BroadcastChannel === 'undefined') return
  listenForSealedWriters(parts)
  const announcer = new BroadcastChannel(WRITER_GEN_CHANNEL)
  announcer.postMessage(SEALED_WRITER_ACTIVE)
  announcer.close()
}
