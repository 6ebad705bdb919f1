// The tag row of an item: its tags as chips and an input that adds more. Text with a separator
// or "#" is split there; each part is cleaned and added unless the item has it already (in any
// case).
import { X } from '@phosphor-icons/react'
import { forwardRef, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { TAG_STRIP, cleanTag } from '@/store/notesRepo'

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

export interface TagInputProps {
  tags: readonly string[]
  onChange: (tags: string[]) => void
  /** Tab without Shift after committing: the focus goes on. */
  onTabOut?: () => void
}

export const TagInput = forwardRef<HTMLInputElement, TagInputProps>(function TagInput({ tags, onChange, onTabOut }, ref) {
  const { t } = useTranslation('common')
  const [text, setText] = useState('')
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

  const commit = (value: string = latest.current.text): void => {
    const added = tagsToAdd(latest.current.tags, value)
    setText('')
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
      commit(value.slice(0, cut))
      setText((value[cut] === '#' ? rest : rest.trimStart()).slice(0, INPUT_MAX))
      return
    }
    setText(value.slice(0, INPUT_MAX))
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
        ref={ref}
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
          if (e.key === 'Enter' || (e.key === ' ' && text.trim())) {
            e.preventDefault()
            commit()
          } else if (e.key === 'Tab' && !e.shiftKey) {
            commit()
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
    </div>
  )
})
