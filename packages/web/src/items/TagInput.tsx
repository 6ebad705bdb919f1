// The tag row of an item: its tags as chips and an input that adds more. Text with a separator
// or "#" is split there; each part is cleaned and added unless the item has it already (in any
// case).
import { X } from '@phosphor-icons/react'
import { type RefObject, forwardRef, useEffect, useImperativeHandle, useRef, useState } from 'react'
import { createPortal } from 'react-dom'
import { useTranslation } from 'react-i18next'
import { matchText } from '@/lib/textMatch'
import { TAG_STRIP, cleanTag } from '@/store/notesRepo'
import { useAnchoredPosition } from '@/ui/positioning'

const INPUT_MAX = 35
const BLUR_COMMIT_MS = 150
const SPLITS = new RegExp(`[${TAG_STRIP.join('')}]`)
const keyOf = (tags: readonly string[]): string => tags.join('\u0000')

/** The tags `text` adds to `tags`: split at separators and "#", cleaned, without duplicates in any case. */
export function tagsToAdd(tags: readonly string[], text: string): string[] {
  const seen = new Set(tags.map((t) => t.toLowerCase()))
  const out: string[] = []
  for (const part of text.split(SPLITS)) {
    const tag = cleanTag(part)
    if (!tag || seen.has(tag.toLowerCase())) continue
    seen.add(tag.toLowerCase())
    out.push(tag)
  }
  return out
}

const MAX_SUGGESTIONS = 5

export type TagRow = { kind: 'tag'; tag: string; count: number; start: number; end: number } | { kind: 'create'; tag: string }

/**
 * The rows under the input: existing tags that begin with the text (without a leading "#") and
 * are not on the item, most used first, at most 5; then a row creating the cleaned text when it
 * is neither a tag of the item nor one of those.
 */
export function tagRows(text: string, tags: readonly string[], counts: readonly { tag: string; count: number }[]): TagRow[] {
  const query = text.replace(/^#+/, '').trim()
  if (!query) return []
  const own = new Set(tags.map((t) => t.toLowerCase()))
  const rows: TagRow[] = []
  for (const c of [...counts].sort((a, b) => b.count - a.count)) {
    if (rows.length >= MAX_SUGGESTIONS) break
    if (own.has(c.tag.toLowerCase())) continue
    const hit = matchText(c.tag, query)
    if (hit && hit.level === 3 && hit.start === 0) rows.push({ kind: 'tag', tag: c.tag, count: c.count, start: hit.start, end: hit.end })
  }
  const clean = cleanTag(query)
  if (clean && !own.has(clean.toLowerCase()) && !rows.some((r) => r.tag.toLowerCase() === clean.toLowerCase())) rows.push({ kind: 'create', tag: clean })
  return rows
}

export interface TagInputProps {
  tags: readonly string[]
  /** Every tag in use with its number of items, for the suggestions. */
  counts?: readonly { tag: string; count: number }[]
  onChange: (tags: string[]) => void
  /** Tab without Shift after committing: the focus goes on. */
  onTabOut?: () => void
}

export const TagInput = forwardRef<HTMLInputElement, TagInputProps>(function TagInput({ tags, counts = [], onChange, onTabOut }, ref) {
  const { t } = useTranslation('common')
  const [text, setText] = useState('')
  const input = useRef<HTMLInputElement>(null)
  useImperativeHandle(ref, () => input.current!, [])
  const [highlight, setHighlight] = useState(-1)
  const [listClosed, setListClosed] = useState(false)
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null)
  const rowRef = useRef<HTMLDivElement>(null)
  // Tags sent but not yet back from the store show (and build on) while the item holds the tags
  // they were made from or one of the sends: re-reads of older tags do not undo them; a change
  // made elsewhere shows.
  const [sent, setSent] = useState<{ seen: ReadonlySet<string>; tags: string[] } | null>(null)
  const shown = sent && sent.seen.has(keyOf(tags)) ? sent.tags : tags
  const latest = useRef({ tags: shown, text })
  latest.current = { tags: shown, text }

  const change = (next: string[]): void => {
    latest.current = { ...latest.current, tags: next }
    const seen = sent && sent.seen.has(keyOf(tags)) ? sent.seen : new Set([keyOf(tags)])
    setSent({ seen: new Set([...seen, keyOf(next)]), tags: next })
    onChange(next)
  }

  useEffect(() => () => void (blurTimer.current && clearTimeout(blurTimer.current)), [])

  const rows = listClosed ? [] : tagRows(text, shown, counts)
  const picked = rows[highlight]

  const commit = (value: string = latest.current.text): void => {
    const added = tagsToAdd(latest.current.tags, value)
    setText('')
    setHighlight(-1)
    setListClosed(false)
    if (added.length === 0) return
    change([...latest.current.tags, ...added])
    requestAnimationFrame(() => {
      const row = rowRef.current
      if (row) row.scrollLeft = row.scrollWidth
    })
  }

  const typed = (value: string): void => {
    if (SPLITS.test(value.replace(/^#/, ''))) {
      // Everything up to the last separator is committed; what follows it keeps being typed.
      const cut = Math.max(...TAG_STRIP.map((s) => value.lastIndexOf(s)))
      const rest = value.slice(cut + 1)
      commit(picked && cut === value.length - 1 ? picked.tag : value.slice(0, cut))
      setText((value[cut] === '#' ? rest : rest.trimStart()).slice(0, INPUT_MAX))
      return
    }
    setText(value.slice(0, INPUT_MAX))
    setHighlight(-1)
    setListClosed(false)
  }

  return (
    <div ref={rowRef} data-testid="tag-row" className="flex min-w-0 flex-1 items-center gap-1 overflow-x-auto py-1">
      {shown.map((tag) => (
        <span key={tag} data-tag={tag} className="inline-flex shrink-0 items-center gap-0.5 rounded-full bg-fg/8 px-2 py-0.5 text-xs text-fg">
          #{tag}
          <button
            type="button"
            aria-label={t('tagInput.removeTag', { tag })}
            className="rounded-full p-0.5 text-fg-muted hover:text-fg"
            onClick={() => change(shown.filter((x) => x !== tag))}
          >
            <X size={10} />
          </button>
        </span>
      ))}
      <input
        ref={input}
        role="combobox"
        aria-expanded={rows.length > 0}
        aria-controls={rows.length > 0 ? 'ml-tag-suggestions' : undefined}
        aria-autocomplete="list"
        data-testid="tag-input"
        value={text}
        maxLength={INPUT_MAX}
        aria-label={t('tagInput.label')}
        placeholder={shown.length === 0 ? t('tagInput.placeholder') : undefined}
        className="min-w-24 flex-1 bg-transparent text-sm text-fg outline-none placeholder:text-fg-muted"
        onChange={(e) => typed(e.target.value)}
        onPaste={(e) => {
          // The input's length limit would cut a pasted list of tags: the whole text goes in here.
          const pasted = e.clipboardData.getData('text/plain')
          if (!SPLITS.test(pasted.replace(/^#/, ''))) return
          e.preventDefault()
          const el = e.currentTarget
          typed(el.value.slice(0, el.selectionStart ?? el.value.length) + pasted + el.value.slice(el.selectionEnd ?? el.value.length))
        }}
        onFocus={() => {
          if (blurTimer.current) clearTimeout(blurTimer.current)
          blurTimer.current = null
        }}
        onBlur={() => {
          blurTimer.current = setTimeout(() => commit(), BLUR_COMMIT_MS)
        }}
        onKeyDown={(e) => {
          if (e.nativeEvent.isComposing) return
          if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && rows.length > 0) {
            e.preventDefault()
            const by = e.key === 'ArrowDown' ? 1 : -1
            setHighlight((h) => (h < 0 ? (by > 0 ? 0 : rows.length - 1) : (h + by + rows.length) % rows.length))
          } else if (e.key === 'Escape' && rows.length > 0) {
            // The list closes; the item stays open.
            e.preventDefault()
            e.stopPropagation()
            setListClosed(true)
          } else if (e.key === 'Enter' || (e.key === ' ' && text.trim())) {
            e.preventDefault()
            commit(picked?.tag)
          } else if (e.key === 'Tab' && !e.shiftKey) {
            commit(picked?.tag)
            if (onTabOut) {
              e.preventDefault()
              onTabOut()
            }
          } else if (e.key === 'Backspace' && !text && shown.length > 0) {
            e.preventDefault()
            change(shown.slice(0, -1))
          }
        }}
      />
      {rows.length > 0 && (
        <Suggestions
          anchor={input}
          rows={rows}
          highlight={highlight}
          onPick={(row) => {
            commit(row.tag)
            input.current?.focus()
          }}
        />
      )}
    </div>
  )
})

function Suggestions({ anchor, rows, highlight, onPick }: { anchor: RefObject<HTMLInputElement | null>; rows: TagRow[]; highlight: number; onPick: (row: TagRow) => void }) {
  const { t } = useTranslation('common')
  const panel = useRef<HTMLUListElement>(null)
  const place = useAnchoredPosition(true, anchor, panel, { gap: 4 })
  return createPortal(
    <ul
      ref={panel}
      id="ml-tag-suggestions"
      role="listbox"
      data-testid="tag-suggestions"
      className="fixed z-[60] max-w-[260px] min-w-[160px] overflow-y-auto rounded-lg border border-divider bg-surface-2 p-1 text-sm text-fg shadow-pop"
      style={{ left: place?.left ?? 0, top: place?.top ?? 0, maxHeight: place?.maxHeight, visibility: place ? 'visible' : 'hidden' }}
    >
      {rows.map((row, i) => (
        <li
          key={`${row.kind}:${row.tag}`}
          role="option"
          aria-selected={i === highlight}
          data-suggestion={row.kind === 'tag' ? row.tag : ''}
          // The input keeps the focus (its blur would commit the typed text).
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => onPick(row)}
          className={`flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 pointer-coarse:min-h-11 ${i === highlight ? 'bg-accent/12' : 'hover:bg-fg/8'}`}
        >
          {row.kind === 'tag' ? (
            <>
              <span className="min-w-0 flex-1 truncate">
                #<strong>{[...row.tag].slice(row.start, row.end).join('')}</strong>
                {[...row.tag].slice(row.end).join('')}
              </span>
              <span className="shrink-0 text-xs text-fg-muted">{row.count}</span>
            </>
          ) : (
            <span className="min-w-0 flex-1 truncate">{t('tagInput.create', { tag: row.tag })}</span>
          )}
        </li>
      ))}
    </ul>,
    document.body,
  )
}
