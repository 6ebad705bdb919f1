// Which PIN-protected items are locked away in this page, and the watch that closes an open one
// when the PIN stamp runs out. An item is locked away while it is protected, not in the page's
// unlocked set (items protected or copied here), and the PIN stamp is not valid for the PIN
// timeout. The stamp's state is read by the checks below, not at every drawing, so that the
// open item's pending edit is written before its gate is shown.
import type { NoteRecord } from '@/store/notesRepo'
import { markPinAndAppUnlocked } from '@/security/pinVerifier'
import { pinStampValid } from '@/security/protectedItems'

/** How often the stamp is checked while the page is open (and whenever it gets the focus). */
export const STAMP_CHECK_MS = 5_000

export type UnlockPurpose = 'unlock' | 'delete' | 'remove'

/** The decision alone: protected, not unlocked in this page, and no valid PIN stamp. */
export function lockedAway(item: Pick<NoteRecord, 'id' | 'pinProtected'>, unlocked: ReadonlySet<string>, stampOpen: boolean): boolean {
  return item.pinProtected === 1 && !unlocked.has(item.id) && !stampOpen
}

export interface ProtectedAccessDeps {
  /** The settings' `pinTimeoutMinutes`. */
  minutes: () => number
  now?: () => number
  /** The open item, whose pending edit is written before it locks. */
  openItem: () => Pick<NoteRecord, 'id' | 'pinProtected'> | null
  /** Writes the editor's pending save. */
  flush: () => Promise<void>
  /** The items drawn again: something became locked away or unlocked. */
  changed: () => void
}

export function createProtectedAccess(deps: ProtectedAccessDeps) {
  const now = deps.now ?? Date.now
  const unlocked = new Set<string>()
  let stampOpen = pinStampValid(deps.minutes(), now())
  let asker: ((purpose: UnlockPurpose) => Promise<boolean>) | null = null
  let checking: Promise<void> | null = null

  const isLockedAway = (item: NoteRecord) => lockedAway(item, unlocked, stampOpen)

  /** Reads the stamp again; an open item that is about to lock has its edit written first. */
  async function check(): Promise<void> {
    if (checking) return checking
    checking = (async () => {
      const open = pinStampValid(deps.minutes(), now())
      if (open === stampOpen) return
      if (!open) {
        const item = deps.openItem()
        if (item && lockedAway(item, unlocked, false)) await deps.flush().catch((e) => console.error('[protect] flush before lock failed:', e))
        // An unlock during the flush keeps the item open.
        if (pinStampValid(deps.minutes(), now())) return
      }
      stampOpen = open
      deps.changed()
    })().finally(() => {
      checking = null
    })
    return checking
  }

  return {
    isLockedAway,
    check,
    /** The PIN was entered: both stamps are set and every protected item opens. */
    unlocked(): void {
      markPinAndAppUnlocked()
      stampOpen = true
      deps.changed()
    },
    /** Protected here (or a copy of a locked-away item made here): it stays open in this page. */
    keepOpen(id: string): void {
      unlocked.add(id)
    },
    /** Protection removed: the item leaves the page's unlocked set. */
    forget(id: string): void {
      unlocked.delete(id)
    },
    /** Asks for the PIN (the prompt the workspace plugs in); false when cancelled or nobody can ask. */
    async ask(purpose: UnlockPurpose): Promise<boolean> {
      if (!asker) return false
      return asker(purpose)
    },
    setAsker(next: ((purpose: UnlockPurpose) => Promise<boolean>) | null): void {
      asker = next
    },
    /** Checks every 5 s and when the window gets the focus or becomes visible; answers the stop function. */
    start(): () => void {
      const run = () => void check()
      const onVisible = () => {
        if (document.visibilityState === 'visible') run()
      }
      const timer = setInterval(run, STAMP_CHECK_MS)
      window.addEventListener('focus', run)
      document.addEventListener('visibilitychange', onVisible)
      return () => {
        clearInterval(timer)
        window.removeEventListener('focus', run)
        document.removeEventListener('visibilitychange', onVisible)
      }
    },
  }
}

export type ProtectedAccess = ReturnType<typeof createProtectedAccess>
