// The link dialog of the insert-link shortcut and the bar's link button: a
// selection that is one address becomes a link at once; otherwise the dialog
// asks for the address and, where it may, the text.
import { getMarkRange, type Editor } from '@tiptap/core'
import { useEffect, useRef, useState, type RefObject } from 'react'
import { useTranslation } from 'react-i18next'
import { Button } from '@/ui/Button'
import { Popover } from '@/ui/Popover'
import { TextField } from '@/ui/TextField'
import { isUrlLike, normalizeAddress } from './clipboard'
import { isKeepableLinkAddress } from './linkSafety'

export interface LinkDraft {
  /** The address of the link being edited, else empty. */
  href: string
  text: string
  editing: boolean
  /** Text is selected and no link is edited: the selection becomes the link. */
  textLocked: boolean
}

function linkRange(editor: Editor): { from: number; to: number } | null {
  const { state } = editor
  const type = state.schema.marks.link
  if (!type || !editor.isActive('link')) return null
  return getMarkRange(state.selection.$from, type) ?? null
}

/** What the dialog starts from. */
export function linkDraftOf(editor: Editor): LinkDraft {
  const range = linkRange(editor)
  const { from, to, empty } = editor.state.selection
  if (range) return { href: editor.getAttributes('link').href ?? '', text: editor.state.doc.textBetween(range.from, range.to), editing: true, textLocked: false }
  return { href: '', text: empty ? '' : editor.state.doc.textBetween(from, to, ' '), editing: false, textLocked: !empty }
}

/** A selection that is one address-like word, not a link yet, becomes a link at once. True when it did. */
export function linkSelectionAtOnce(editor: Editor): boolean {
  const { from, to, empty } = editor.state.selection
  if (empty || editor.isActive('link')) return false
  const word = editor.state.doc.textBetween(from, to, ' ')
  if (/\s/.test(word) || !isUrlLike(word)) return false
  return editor.chain().focus().setTextSelection({ from, to }).setLink({ href: normalizeAddress(word) }).run()
}

export type LinkProblem = 'enterUrl' | 'invalidUrl'

/** Applies the dialog: null when done, else what is wrong with the address. */
export function applyLink(editor: Editor, draft: LinkDraft, url: string, text: string): LinkProblem | null {
  if (!url.trim()) return 'enterUrl'
  if (!isUrlLike(url)) return 'invalidUrl'
  const href = normalizeAddress(url)
  // The link mark drops a script address, which would close the sheet with nothing linked.
  if (!isKeepableLinkAddress(href)) return 'invalidUrl'
  const range = linkRange(editor)
  const link = editor.state.schema.marks.link
  if (draft.editing && range) {
    const tr = editor.state.tr
    if (text && text !== draft.text) tr.replaceWith(range.from, range.to, editor.state.schema.text(text, [link.create({ href })]))
    else tr.removeMark(range.from, range.to, link).addMark(range.from, range.to, link.create({ href }))
    editor.view.dispatch(tr)
    return null
  }
  const { empty } = editor.state.selection
  if (empty) {
    editor
      .chain()
      .focus()
      .insertContent({ type: 'text', text: text.trim() || url.trim(), marks: [{ type: 'link', attrs: { href } }] })
      .unsetMark('link')
      .run()
    return null
  }
  editor.chain().focus().setLink({ href }).run()
  return null
}

export function removeLink(editor: Editor): void {
  const range = linkRange(editor)
  if (range) editor.chain().focus().setTextSelection(range).unsetLink().run()
}

export interface LinkSheetProps {
  editor: Editor
  anchor: RefObject<HTMLElement | null>
  onClose: () => void
}

export function LinkSheet({ editor, anchor, onClose }: LinkSheetProps) {
  const { t } = useTranslation('editor')
  const [draft] = useState(() => linkDraftOf(editor))
  const [url, setUrl] = useState(draft.href)
  const [text, setText] = useState(draft.text)
  const [problem, setProblem] = useState<LinkProblem | null>(null)
  const urlRef = useRef<HTMLInputElement>(null)
  // The popover is shown once it is placed: the field takes the focus on the frame after.
  useEffect(() => {
    let frame = requestAnimationFrame(function focus() {
      const field = urlRef.current
      if (field && getComputedStyle(field).visibility !== 'hidden') {
        field.focus()
        field.select()
      } else frame = requestAnimationFrame(focus)
    })
    return () => cancelAnimationFrame(frame)
  }, [])
  const apply = () => {
    const wrong = applyLink(editor, draft, url, text)
    if (wrong) return setProblem(wrong)
    onClose()
  }
  return (
    <Popover open anchor={anchor} onClose={onClose} title={draft.editing ? t('link.editTitle') : t('link.addTitle')} width={320}>
      <form
        className="flex flex-col gap-3"
        onSubmit={(e) => {
          e.preventDefault()
          apply()
        }}
      >
        <TextField
          ref={urlRef}
          label={t('link.url')}
          placeholder={t('link.urlPlaceholder')}
          value={url}
          onChange={(e) => (setUrl(e.target.value), setProblem(null))}
          error={problem ? t(`link.${problem}`) : undefined}
        />
        <TextField
          label={t('link.text')}
          placeholder={t('link.textPlaceholder')}
          value={text}
          disabled={draft.textLocked}
          hint={draft.textLocked ? t('link.selectedText') : undefined}
          onChange={(e) => setText(e.target.value)}
        />
        <div className="flex items-center gap-2">
          {draft.editing ? (
            <Button type="button" variant="dangerSoft" size="sm" onClick={() => (removeLink(editor), onClose())}>
              {t('link.remove')}
            </Button>
          ) : null}
          <span className="flex-1" />
          <Button type="button" variant="secondary" size="sm" onClick={onClose}>
            {t('link.cancel')}
          </Button>
          <Button type="submit" variant="primary" size="sm">
            {draft.editing ? t('link.update') : t('link.apply')}
          </Button>
        </div>
      </form>
    </Popover>
  )
}
