// The picture and attachment ids a body refers to, and the holds that keep blobs alive while a
// body that names them is still on its way somewhere (a version push, an editor's history).

import { isUuid } from '@/lib/uuid'

const REF = /ml:(img|file)\/([^\s)"'<>\]|\\]*)/gi

/** A blob id from a body, a listing or a row: only a UUID is one (lower-cased); else null. */
export function blobId(value: unknown): string | null {
  return typeof value === 'string' && isUuid(value) ? value.toLowerCase() : null
}

export interface BlobRefs {
  images: Set<string>
  attachments: Set<string>
}

/** The ids of "ml:img/" and "ml:file/" references; anything that is not a UUID is no blob. */
export function blobRefsOf(body: string | null | undefined): BlobRefs {
  const refs: BlobRefs = { images: new Set(), attachments: new Set() }
  if (!body) return refs
  for (const m of body.matchAll(REF)) {
    const id = blobId(m[2])
    if (id) (m[1].toLowerCase() === 'img' ? refs.images : refs.attachments).add(id)
  }
  return refs
}

/** Every blob id of a body, pictures and attachments together. */
export function blobIdsOf(body: string | null | undefined): Set<string> {
  const { images, attachments } = blobRefsOf(body)
  return new Set([...images, ...attachments])
}

// ---------------------------------------------------------------------------
// Holds

const holds = new Map<string, number>()
let holdEpoch = 0

/** Takes one hold on every blob the body names; answers its release (idempotent). */
export function holdBlobRefs(body: string | null | undefined): () => void {
  const ids = [...blobIdsOf(body)]
  holdEpoch += 1
  for (const id of ids) holds.set(id, (holds.get(id) ?? 0) + 1)
  let released = false
  return () => {
    if (released) return
    released = true
    for (const id of ids) {
      const n = (holds.get(id) ?? 0) - 1
      if (n > 0) holds.set(id, n)
      else holds.delete(id)
    }
  }
}

export function isBlobHeld(id: string): boolean {
  return holds.has(id.toLowerCase())
}

/** Makes every clean-up that started before give up (a new version now shows its blobs). */
export function bumpBlobHoldEpoch(): void {
  holdEpoch += 1
}

export function blobHoldEpoch(): number {
  return holdEpoch
}
