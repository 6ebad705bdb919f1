// Parsed documents of long notes, kept so that reopening an unchanged long
// note skips the Markdown reader. Every error is ignored: the reader runs instead.
import type { JSONContent } from '@tiptap/core'
import { type EditorDocCacheRow, type MarrowleafDb, db } from '@/store/db'

/** Bump when the reader changes what it makes of a body. */
export const DOC_CACHE_PARSER = 3
export const DOC_CACHE_MIN_CHARS = 100_000
export const DOC_CACHE_MAX_ROWS = 12

export const isCachedBody = (body: string) => body.length >= DOC_CACHE_MIN_CHARS

/** The cached document of a note when it was made from exactly this body. */
export async function lookupCachedDoc(noteId: string, body: string, database: MarrowleafDb = db): Promise<JSONContent | null> {
  try {
    const row = await database.editorDocCache.get(noteId)
    return row && row.parser === DOC_CACHE_PARSER && row.body === body ? (row.json as JSONContent) : null
  } catch {
    return null
  }
}

/** Keeps a note's document; past the row limit the oldest row of another note goes. */
export async function storeCachedDoc(noteId: string, body: string, json: JSONContent, database: MarrowleafDb = db): Promise<void> {
  try {
    const row: EditorDocCacheRow = { noteId, body, json, parser: DOC_CACHE_PARSER, cachedAt: Date.now() }
    await database.editorDocCache.put(row)
    if ((await database.editorDocCache.count()) <= DOC_CACHE_MAX_ROWS) return
    const oldest = await database.editorDocCache.orderBy('cachedAt').first()
    if (oldest && oldest.noteId !== noteId) await database.editorDocCache.delete(oldest.noteId)
  } catch {
    /* the cache is only a shortcut */
  }
}
