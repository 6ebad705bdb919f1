import { describe, expect, it } from 'vitest'
import type { ContextMenuAction } from '@/ui/ContextMenu'
import { type EditorMenuEntry, drawingMenuItems } from './DrawingMenu'

const entry = (action: string, more: Partial<EditorMenuEntry> = {}): EditorMenuEntry => ({ kind: 'entry', action, label: action, choose: () => {}, ...more })
const sep: EditorMenuEntry = { kind: 'separator' }

describe('the drawing\'s context menu', () => {
  it.each<[string, EditorMenuEntry[], string[]]>([
    ['left-out entries go', [entry('cut'), entry('addToLibrary'), entry('zenMode'), entry('viewMode'), entry('stats'), entry('copyElementLink'), entry('linkToElement'), entry('copyAsSvg'), entry('paste')], ['cut', 'paste']],
    ['separators only between entries', [sep, entry('cut'), sep, sep, entry('addToLibrary'), sep, entry('paste'), sep], ['cut', '|', 'paste']],
    ['a separator left alone by left-out entries goes', [entry('cut'), sep, entry('stats')], ['cut']],
    ['an entry without an action or a way to choose it goes', [entry(''), { kind: 'entry', action: 'copy', label: 'copy' }, entry('selectAll')], ['selectAll']],
  ])('%s', (_, entries, shown) => {
    expect(drawingMenuItems(entries).map((i) => (i.kind === 'separator' ? '|' : String((i as ContextMenuAction).label)))).toEqual(shown)
  })

  it('keeps the label, shortcut and check mark, shows delete as destructive and gives icons', () => {
    const [grid, del] = drawingMenuItems([entry('gridMode', { label: 'Toggle grid', shortcut: 'Ctrl+\'', checked: true }), entry('deleteSelectedElements', { label: 'Delete', shortcut: 'Delete' })]) as ContextMenuAction[]
    expect([grid.label, grid.shortcut, grid.checked, grid.destructive, !!grid.icon]).toEqual(['Toggle grid', 'Ctrl+\'', true, undefined, true])
    expect([del.label, del.destructive, !!del.icon]).toEqual(['Delete', true, true])
  })
})
