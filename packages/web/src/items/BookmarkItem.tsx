// A bookmark in the editor pane: its address, checked when the field is left, with the site's
// icon, copy and open. An address another bookmark already has is never written.
import { ArrowSquareOut, BookmarkSimple, CaretRight } from '@phosphor-icons/react'
import { useEffect, useId, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { hostOfAddress, siteIconUrl } from '@/io/favicon'
import type { NoteRecord } from '@/store/db'
import { canonicalUrl, duplicateBookmark, isDamagedLinkBody, normalizeBookmarkUrl, parseLinkBody } from '@/store/bodies/linkBody'
import { parseVaultJson } from '@/store/bodies/vaultBody'
import { CopyDetailAction, DamagedBody, DetailAction, ItemFormFooter, ItemTile } from '@/ui/itemDetails'
import { inputClasses } from '@/ui/TextField'
import { type FormDraftHold } from './formDraftHold'

export type AddressCheck =
  | { kind: 'empty' | 'invalid' | 'same' | 'damaged' }
  | { kind: 'duplicate'; of: string }
  | { kind: 'write'; body: string }

/** What leaving the address field with `text` does to the bookmark `id` whose body is `body`. */
export function checkBookmarkAddress(text: string, body: string, byUrl: Map<string, string>, id: string): AddressCheck {
  // A stored body the field cannot read is never written over.
  if (isDamagedLinkBody(body)) return { kind: 'damaged' }
  if (!text.trim()) return { kind: 'empty' }
  const url = normalizeBookmarkUrl(text)
  if (!url) return { kind: 'invalid' }
  const stored = parseLinkBody(body)
  if (url === stored.url || url === canonicalUrl(stored.url)) return { kind: 'same' }
  const other = duplicateBookmark(byUrl, url, id)
  if (other) return { kind: 'duplicate', of: other }
  // Members this version does not know (another device's newer fields) stay as they were.
  return { kind: 'write', body: JSON.stringify({ ...parseVaultJson(body), url }) }
}

export interface BookmarkItemProps {
  item: NoteRecord
  /** Canonical address → bookmark id (`bookmarksByUrl`). */
  bookmarkKeys: Map<string, string>
  inTrash: boolean
  readOnly: boolean
  pinReady: boolean
  onBodyChange: (body: string) => Promise<boolean>
  onPinProtectedChange: (protect: boolean) => Promise<unknown>
  /** Keeps an address typed and not yet written through the gate. */
  draftHold?: FormDraftHold
}

type Mark = 'invalid' | 'duplicate' | 'failed' | null

export function BookmarkItem({ item, bookmarkKeys, inTrash, readOnly, pinReady, onBodyChange, onPinProtectedChange, draftHold }: BookmarkItemProps) {
  const { t } = useTranslation(['shell', 'common', 'landing', 'notes'])
  const storedUrl = useMemo(() => parseLinkBody(item.body).url, [item.body])
  const [text, setText] = useState(() => (typeof draftHold?.current === 'string' ? draftHold.current : storedUrl))
  const changed = text !== storedUrl
  useEffect(() => {
    if (draftHold) draftHold.current = changed ? text : null
  }, [draftHold, changed, text])
  // The address the field was last filled from: only a different one stored replaces what it shows.
  const filledFrom = useRef(storedUrl)
  const [mark, setMark] = useState<Mark>(null)
  const [failure, setFailure] = useState('')
  const fieldId = useId()
  const hintId = useId()
  const locked = inTrash || readOnly
  // A new stored address (a sync, another window) replaces what the field shows.
  useEffect(() => {
    if (filledFrom.current === storedUrl) return
    filledFrom.current = storedUrl
    setText(storedUrl)
    setMark(null)
  }, [storedUrl])

  const commit = async () => {
    if (locked) return
    const check = checkBookmarkAddress(text, item.body, bookmarkKeys, item.id)
    if (check.kind === 'invalid' || check.kind === 'duplicate') return setMark(check.kind)
    setMark(null)
    if (check.kind === 'write') await attempt(() => onBodyChange(check.body))
  }

  /** A write the device refused (a full disk): the typed text stays, with the reason. */
  const attempt = async (write: () => Promise<unknown>) => {
    try {
      await write()
    } catch (e) {
      console.error('[bookmarks] save failed:', e)
      setFailure(e instanceof Error ? e.message : String(e))
      setMark('failed')
    }
  }

  const icon = inTrash || !storedUrl ? '' : siteIconUrl(hostOfAddress(storedUrl))
  if (isDamagedLinkBody(item.body)) return <DamagedBody body={item.body} />
  return (
    <div data-testid="bookmark-item" data-changed={changed ? '' : undefined} className="flex flex-col gap-4 py-2">
      <div className="flex flex-col gap-1.5">
        <label htmlFor={fieldId} className="text-[13px] font-medium text-fg-soft">{t('bookmarks.urlLabel')}</label>
        <div className="flex items-center gap-2">
          <ItemTile src={icon || null} icon={BookmarkSimple} />
          <input
            id={fieldId}
            data-testid="bookmark-url"
            type="url"
            dir="ltr"
            value={text}
            readOnly={locked}
            aria-invalid={mark === 'invalid' || undefined}
            aria-describedby={mark ? hintId : undefined}
            data-mark={mark ?? undefined}
            onChange={(e) => {
              setText(e.target.value)
              setMark(null)
            }}
            onBlur={() => void commit()}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
                e.preventDefault()
                void commit()
              }
            }}
            className={`${inputClasses('md', mark === 'invalid')} min-w-0 flex-1 ${mark === 'duplicate' ? 'border-warning focus:border-warning' : ''}`}
          />
          {storedUrl && (
            <>
              <CopyDetailAction label={t('common:actions.copy')} text={storedUrl} />
              <DetailAction label={t('contacts.open')} icon={ArrowSquareOut} href={storedUrl} />
            </>
          )}
        </div>
        {mark && (
          <p id={hintId} role="alert" data-testid="bookmark-url-mark" className={`text-xs ${mark === 'duplicate' ? 'text-warning' : 'text-danger'}`}>
            {mark === 'invalid'
              ? t('bookmarks.urlInvalid')
              : mark === 'duplicate'
                ? t('bookmarks.urlDuplicate')
                : t('notes:editor.notSavedOnDevice', { message: failure })}
          </p>
        )}
      </div>
      {!inTrash && (
        <ItemFormFooter
          pinProtected={item.pinProtected === 1}
          onPinProtectedChange={(on) => void attempt(() => onPinProtectedChange(on))}
          pinReady={pinReady}
          readOnly={readOnly}
        />
      )}
      <details className="group text-sm text-fg-muted">
        <summary className="flex cursor-pointer list-none items-center gap-1 font-medium">
          <CaretRight aria-hidden="true" size={12} className="transition-transform group-open:rotate-90" />
          {t('landing:trust.faviconsHeading')}
        </summary>
        <p className="mt-1.5">{t('landing:trust.faviconsBody1')}</p>
        <p className="mt-1.5">{t('landing:trust.faviconsBody2')}</p>
      </details>
    </div>
  )
}
