// The icon of a list row without an icon of its own: a journal entry's mood, else the site of a
// bookmark or login, else the glyph of its type. Views of one type show only the first two;
// views that mix types show a glyph on every row.
import type { Icon } from '@phosphor-icons/react'
import { useEffect, useState } from 'react'
import { faviconsOn, hostOfAddress, siteIconUrl } from '@/io/favicon'
import { parseLinkBody } from '@/store/bodies/linkBody'
import { parseVaultJson } from '@/store/bodies/vaultBody'
import { faviconUrlOrFetch, type NoteRecord } from '@/store/notesRepo'
import { icons } from '@/ui/icons'
import { MoodFace } from '@/ui/moodGlyphs'
import { type ItemType, typeOf } from '@/ui/notesViewUtils'

export const TYPE_GLYPH: Readonly<Record<ItemType, Icon>> = {
  note: icons.note, task: icons.task, journal: icons.journal, event: icons.event, file: icons.file, link: icons.link,
  contact: icons.contact, login: icons.login, card: icons.card, 'ssh-key': icons.sshKey, drawing: icons.drawing,
}

const glyphOf = (item: NoteRecord): Icon => TYPE_GLYPH[typeOf(item) as ItemType] ?? icons.note

/** The web address of a bookmark or login, when it has one. */
export function siteAddressOf(item: NoteRecord): string | null {
  const type = typeOf(item)
  const url = type === 'link' ? parseLinkBody(item.body).url : type === 'login' ? parseVaultJson(item.body).url : null
  return typeof url === 'string' && /^https?:\/\//i.test(url.trim()) ? url.trim() : null
}

export type RowIconKind = 'mood' | 'site' | 'type' | null

/** Which icon a row shows; an item locked away shows neither its mood nor its site. */
export function rowIconKind(item: NoteRecord, o: { lockedAway: boolean; mixedTypes: boolean }): RowIconKind {
  if (!o.lockedAway && typeOf(item) === 'journal' && typeof item.trackers?.mood === 'number') return 'mood'
  if (!o.lockedAway && siteAddressOf(item)) return 'site'
  return o.mixedTypes ? 'type' : null
}

function SiteIcon({ address, fallback }: { address: string; fallback: Icon }) {
  const [url, setUrl] = useState<string | null>(null)
  useEffect(() => {
    const source = faviconsOn() ? siteIconUrl(hostOfAddress(address)) : ''
    if (!source) return setUrl(null)
    let live = true
    setUrl(faviconUrlOrFetch(source, (loaded) => live && setUrl(loaded)))
    return () => {
      live = false
    }
  }, [address])
  const Fallback = fallback
  return url ? <img src={url} alt="" aria-hidden="true" className="size-4 shrink-0 rounded-sm" /> : <Fallback size={16} aria-hidden="true" className="shrink-0 text-fg-muted" />
}

export function RowIcon({ item, kind }: { item: NoteRecord; kind: Exclude<RowIconKind, null> }) {
  const Glyph = glyphOf(item)
  return (
    <span data-row-icon={kind} className="inline-flex shrink-0">
      {kind === 'mood' ? (
        <MoodFace mood={item.trackers!.mood as number} size={16} />
      ) : kind === 'site' ? (
        <SiteIcon address={siteAddressOf(item)!} fallback={Glyph} />
      ) : (
        <Glyph size={16} aria-hidden="true" className="text-fg-muted" />
      )}
    </span>
  )
}
