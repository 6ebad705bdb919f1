// The body's own context menus: on a link, on a note link, and inside the
// selection. Read-only editors and right clicks with Shift keep the system menu.
import type { Editor } from '@tiptap/core'
import { getMarkRange } from '@tiptap/core'
import { NodeSelection, TextSelection } from '@tiptap/pm/state'
import i18next from 'i18next'
import { cleanLinkText, splitLinkTarget } from '@/store/noteLinks'
import { type ContextMenuItem } from '@/ui/ContextMenu'
import { bindingText, bindingsFor, type ShortcutAction } from '@/lib/shortcutMatch'
import { copyAs, sortLines, sortLinesPlan } from './editingAids'
import { openLink } from './linkOpening'
import { lastHighlightName } from './styleCommands'
import { headingsOfNote, linkTargetNote, navigateWikiLink } from './wikiLinkProviders'

const t = (key: string, options?: Record<string, unknown>) => i18next.t(key, options)
const shortcut = (action: ShortcutAction) => {
  const first = bindingsFor(action)[0]
  return first ? bindingText(first) : undefined
}

function linkMenu(editor: Editor, pos: number): ContextMenuItem[] | null {
  const type = editor.schema.marks.link
  const doc = editor.state.doc
  const $at = [doc.resolve(pos), doc.resolve(Math.min(pos + 1, doc.content.size))].find(($p) => $p.marks().some((m) => m.type === type))
  const mark = $at?.marks().find((m) => m.type === type)
  const range = $at && mark ? getMarkRange($at, type, mark.attrs) : undefined
  if (!mark || !range) return null
  const href: string = mark.attrs.href ?? ''
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(doc, pos)))
  return [
    { label: t('editor:link.menuOpen'), onSelect: () => openLink(editor, href) },
    { label: t('editor:link.menuCopy'), onSelect: () => void navigator.clipboard?.writeText(href).catch(() => {}) },
    {
      label: t('editor:link.menuRemove'),
      destructive: true,
      onSelect: () => editor.chain().focus().setTextSelection(range).unsetLink().setTextSelection(pos).run(),
    },
  ]
}

/** The headings of a link's note as menu rows, each setting the link's target to that heading. */
function headingRows(editor: Editor, pos: number, target: string): ContextMenuItem[] {
  const { note, notePart } = linkTargetNote(editor, target)
  const headings = note ? headingsOfNote(editor, note) : null
  if (!note || headings === null) return []
  const rows: ContextMenuItem[] = [{ kind: 'header', label: t('editor:noteLinkSuggestion.headingsIn', { title: note.title }), keepCase: true }]
  if (headings === 'locked') return [...rows, { label: t('editor:noteLink.headingsLocked'), onSelect: () => undefined, disabled: true }]
  if (!headings.length) return [...rows, { label: t('editor:noteLink.noHeadings'), onSelect: () => undefined, disabled: true }]
  const top = Math.min(...headings.map((h) => h.level))
  // The note part stays out when the old target had none.
  const title = splitLinkTarget(target).note ? cleanLinkText(notePart) : ''
  for (const h of headings) {
    const heading = cleanLinkText(h.text)
    rows.push({
      label: <span style={{ paddingInlineStart: `${Math.min(3, h.level - top) * 0.75}rem` }}>{h.text}</span>,
      onSelect: () => {
        if (editor.state.doc.nodeAt(pos)?.type.name !== 'wikiLink') return
        editor.view.dispatch(editor.state.tr.setNodeAttribute(pos, 'target', title ? `${title}#${heading}` : `#${heading}`))
      },
    })
  }
  return rows
}

function noteLinkMenu(editor: Editor, pos: number, reopen: (items: ContextMenuItem[]) => void): ContextMenuItem[] {
  const node = editor.state.doc.nodeAt(pos)!
  const target: string = node.attrs.target
  editor.view.dispatch(editor.state.tr.setSelection(NodeSelection.create(editor.state.doc, pos)))
  const headings = headingRows(editor, pos, target)
  return [
    { label: t('editor:noteLink.open'), onSelect: () => navigateWikiLink(editor, target) },
    ...(headings.length ? [{ label: t('editor:noteLink.linkHeading'), onSelect: () => reopen(headings) }] : []),
    { label: t('editor:noteLink.remove'), destructive: true, onSelect: () => void editor.chain().focus().deleteRange({ from: pos, to: pos + node.nodeSize }).run() },
  ]
}

function selectionMenu(editor: Editor): ContextMenuItem[] {
  const run = (f: () => boolean) => () => void f()
  // The last highlight colour chosen, or off when the selection is highlighted.
  const highlight = () => (editor.isActive('highlight') ? editor.chain().focus().unsetHighlight().run() : editor.commands.applyHighlightColor(lastHighlightName()))
  return [
    { label: t('editor:menu.cut'), shortcut: 'Ctrl+X', onSelect: () => void document.execCommand('cut') },
    { label: t('editor:menu.copy'), shortcut: 'Ctrl+C', onSelect: () => void document.execCommand('copy') },
    { kind: 'separator' },
    { label: t('editor:menu.bold'), shortcut: shortcut('bold'), onSelect: run(() => editor.chain().focus().toggleBold().run()) },
    { label: t('editor:menu.italic'), shortcut: shortcut('italic'), onSelect: run(() => editor.chain().focus().toggleItalic().run()) },
    { label: t('editor:menu.strike'), shortcut: shortcut('strikethrough'), onSelect: run(() => editor.chain().focus().toggleStrike().run()) },
    { label: t('editor:menu.highlight'), shortcut: shortcut('highlight'), onSelect: run(highlight) },
    { label: t('editor:menu.inlineCode'), shortcut: shortcut('inlineCode'), onSelect: run(() => editor.chain().focus().toggleCode().run()) },
    ...copyAndSortItems(editor),
  ]
}

/** "Copy as" whatever the copy format says, and "Sort lines" when the selected lines can be sorted. */
function copyAndSortItems(editor: Editor): ContextMenuItem[] {
  const plan = sortLinesPlan(editor.state, i18next.language || 'en', editor.extensionManager.extensions.some((e) => e.name === 'taskItem' && e.options.sinkChecked))
  return [
    { kind: 'separator' },
    { label: t('editor:bodyMenu.copyAsPlain'), onSelect: () => void copyAs(editor, 'plain') },
    { label: t('editor:bodyMenu.copyAsMarkdown'), onSelect: () => void copyAs(editor, 'markdown') },
    ...(plan ? [{ label: t(plan.descending ? 'editor:bodyMenu.sortDescending' : 'editor:bodyMenu.sortAscending'), onSelect: () => sortLines(editor, plan) }] : []),
  ]
}

/**
 * The menu for a right click at a document position: a link's, a note link's, or the
 * selection's when the click fell inside the selection made before the button went
 * down (not a selected picture); null keeps the system menu.
 */
export function bodyMenuItems(
  editor: Editor,
  pos: number,
  selectionAtDown: { from: number; to: number } | null,
  onLink: boolean,
  reopen: (items: ContextMenuItem[]) => void,
): ContextMenuItem[] | null {
  if (!editor.isEditable) return null
  const node = editor.state.doc.nodeAt(pos)
  if (node?.type.name === 'wikiLink') return noteLinkMenu(editor, pos, reopen)
  if (onLink) return linkMenu(editor, pos)
  const sel = selectionAtDown
  if (sel && sel.from < sel.to && pos >= sel.from && pos <= sel.to) {
    const selected = editor.state.selection
    if (selected instanceof NodeSelection && selected.node.type.name === 'image') return null
    return selectionMenu(editor)
  }
  return null
}
