// Copying to the clipboard with a short-lived "copied" mark.
import { useCallback, useEffect, useRef, useState } from 'react'

export const COPIED_MS = 2000

/** copy(text, id) writes the text; on success `copiedId` is the id for `copiedMs` (2 seconds). Failures are ignored. */
export function useCopy(copiedMs = COPIED_MS): { copy: (text: string, id?: string) => Promise<void>; copiedId: string | null } {
  const [copiedId, setCopiedId] = useState<string | null>(null)
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)
  useEffect(() => () => clearTimeout(timer.current), [])
  const copy = useCallback(async (text: string, id = 'default') => {
    try {
      await navigator.clipboard.writeText(text)
    } catch {
      return
    }
    clearTimeout(timer.current)
    setCopiedId(id)
    timer.current = setTimeout(() => setCopiedId(null), copiedMs)
  }, [copiedMs])
  return { copy, copiedId }
}
