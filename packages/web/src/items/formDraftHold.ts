// What an item's form holds unsaved, kept outside the form so that it outlives the gate. When a
// protected item locks, the gate takes the form's place and the form is gone from the page; its
// typed values stay here, in memory only, and the form opens with them again once the PIN opens
// the item. They are not saved unattended: a form's save may refuse (a field to fix, the PIN for
// taking protection off), and the user decides what is kept. An item left while it is locked
// keeps its values in the page until it is opened again; an open item that is closed drops them,
// as an unsaved form always has.
import { useEffect, useRef, useState } from 'react'
import type { NoteRecord } from '@/store/notesRepo'

/** The open form's unsaved state; null when no form is open with changes to keep. */
export interface FormDraftHold {
  current: unknown
}

// Per page (the workspace store stands for it), by item id.
const pages = new WeakMap<object, Map<string, unknown>>()

const heldOf = (page: object) => {
  let held = pages.get(page)
  if (!held) pages.set(page, (held = new Map()))
  return held
}

/**
 * The hold for the pane of item `id`. The values of a form left under the gate are kept in the
 * page when the pane goes (another item opened), and handed back when the item's pane opens again.
 */
export function useFormDraftHold(page: object, id: NoteRecord['id'], lockedAway: boolean): FormDraftHold {
  const [hold] = useState<FormDraftHold>(() => ({ current: heldOf(page).get(id) ?? null }))
  const gated = useRef(lockedAway)
  useEffect(() => {
    gated.current = lockedAway
  }, [lockedAway])
  useEffect(() => {
    const held = heldOf(page)
    held.delete(id)
    return () => {
      if (gated.current && hold.current != null) held.set(id, hold.current)
    }
  }, [page, id, hold])
  return hold
}
