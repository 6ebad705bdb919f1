// The share menu of the open item: what can be copied or written out of it. Entries whose
// action the application does not have yet are left out.
import type { RefObject } from 'react'
import { useTranslation } from 'react-i18next'
import { isMarkdownItem, itemTitle } from '@/ui/notesViewUtils'
import { isUuid } from '@/lib/uuid'
import type { NoteRecord } from '@/store/notesRepo'
import { Popover } from '@/ui/Popover'
import { noteWebLink } from '@/lib/noteShortcut'
import { cleanLinkText } from '@/store/noteLinks'

const WIDTH = 288

export interface ShareEntry {
  id: 'shortcut' | 'noteLink'
  title: string
  description: string
  /** What goes on the clipboard, and the notice shown once it is there. */
  text: string
  copied: string
}

/** The entries the share menu offers for an item, in order. */
export function shareEntries(item: Pick<NoteRecord, 'id' | 'title' | 'type'>, t: (key: string) => string): ShareEntry[] {
  const entries: ShareEntry[] = []
  // Markdown kinds are notes to the user; typed items (bookmarks, logins, …) are items.
  const kind = isMarkdownItem(item) ? 'Note' : 'Item'
  if (isUuid(item.id))
    entries.push({
      id: 'shortcut',
      title: t(`shell:shortcut.copy${kind}`),
      description: t(`shell:shortcut.desc${kind}`),
      text: noteWebLink({ id: item.id }),
      copied: t(`shell:shortcut.copied${kind}`),
    })
  const title = cleanLinkText(item.title ?? '')
  if (title)
    entries.push({
      id: 'noteLink',
      title: t('shell:shortcut.copyNoteLink'),
      description: t('shell:shortcut.descNoteLink'),
      text: `[[${title}]]`,
      copied: t('shell:shortcut.copiedNoteLink'),
    })
  return entries
}

/** A file the item can be saved as (a drawing's scene or picture). */
export interface FileSave {
  id: 'excalidraw' | 'png'
  run: () => Promise<void>
}

const FILE_SAVE_TITLES: Readonly<Record<FileSave['id'], string>> = { excalidraw: 'notes:share.drawingFileTitle', png: 'notes:share.drawingPngTitle' }

/** The file name an item is saved under, without its extension: its title without the characters file systems refuse. */
export function exportFileName(item: Pick<NoteRecord, 'title' | 'type' | 'body' | 'tags' | 'createdAt' | 'updatedAt'>): string {
  const name = itemTitle(item).replace(/[\\/:*?"<>|\u0000-\u001f]+/g, ' ').replace(/\s+/g, ' ').trim().replace(/^\.+/, '')
  return name.slice(0, 120) || 'drawing'
}

export interface ShareMenuProps {
  item: NoteRecord
  anchor: RefObject<HTMLElement | null>
  onClose: () => void
  /** Shows a short notice (the frame's toast). */
  notify: (text: string) => void
  fileSaves?: readonly FileSave[]
}

export function ShareMenu({ item, anchor, onClose, notify, fileSaves = [] }: ShareMenuProps) {
  const { t } = useTranslation(['notes', 'shell'])
  const entries = shareEntries(item, t)
  const copy = async (entry: ShareEntry) => {
    onClose()
    try {
      await navigator.clipboard.writeText(entry.text)
    } catch {
      return
    }
    notify(entry.copied)
  }
  return (
    <Popover open anchor={anchor} onClose={onClose} title={t('notes:share.ariaLabel')} align="end" width={WIDTH}>
      <ul className="-mx-2 flex flex-col gap-0.5" data-testid="share-menu">
        {entries.map((entry) => (
          <li key={entry.id}>
            <button
              type="button"
              data-share={entry.id}
              onClick={() => void copy(entry)}
              className="w-full rounded-lg px-2 py-1.5 text-start hover:bg-fg/8 focus-visible:bg-fg/8 focus-visible:outline-none"
            >
              <span className="block text-sm font-medium text-fg">{entry.title}</span>
              <span className="block text-xs text-fg-muted">{entry.description}</span>
            </button>
          </li>
        ))}
        {fileSaves.map((save) => (
          <li key={save.id}>
            <button
              type="button"
              data-share={save.id}
              onClick={() => {
                onClose()
                void save.run().catch((e: unknown) => notify(t('notes:share.saveFailed', { message: e instanceof Error ? e.message : String(e) })))
              }}
              className="w-full rounded-lg px-2 py-1.5 text-start hover:bg-fg/8 focus-visible:bg-fg/8 focus-visible:outline-none"
            >
              <span className="block text-sm font-medium text-fg">{t(FILE_SAVE_TITLES[save.id])}</span>
            </button>
          </li>
        ))}
      </ul>
    </Popover>
  )
}
