// The plain DOM view of callouts: the fold button, and on kanban boards and
// their columns the menus of board operations.
import type { Editor } from '@tiptap/core'
import type { Node as PMNode } from '@tiptap/pm/model'
import type { NodeView } from '@tiptap/pm/view'
import i18next from 'i18next'
import { LABEL_COLORS, type LabelColor, calloutColor } from './calloutKeywords'
import { MAX_COLUMNS, MIN_COLUMNS } from './kanban'
import { dropBlock, followGrip } from './gripDrag'

export interface MenuEntry {
  label: string
  disabled: boolean
  run: () => boolean
  /** A row of colour choices in place of a single item. */
  swatches?: { label: string; color: string | null; selected: boolean; run: () => boolean }[]
}

function swatchRow(entry: MenuEntry, close: () => void): HTMLElement {
  const row = document.createElement('div')
  row.className = 'ml-menu-swatches'
  row.setAttribute('role', 'group')
  row.setAttribute('aria-label', entry.label)
  const name = document.createElement('span')
  name.textContent = entry.label
  row.append(name)
  for (const swatch of entry.swatches!) {
    const button = document.createElement('button')
    button.type = 'button'
    button.setAttribute('role', 'menuitemradio')
    button.setAttribute('aria-checked', String(swatch.selected))
    button.setAttribute('aria-label', swatch.label)
    button.title = swatch.label
    button.className = `ml-menu-swatch${swatch.color ? '' : ' is-none'}`
    if (swatch.color) button.style.background = swatch.color
    button.addEventListener('mousedown', (e) => e.preventDefault())
    button.addEventListener('click', () => {
      close()
      swatch.run()
    })
    row.append(button)
  }
  return row
}

/** A button with a menu of entries made when it opens; no entries: nothing opens. */
export function menu(label: string, entries: () => MenuEntry[], look: { glyph: string; className: string } = { glyph: '\u22ef', className: 'ml-board-menu' }): HTMLElement {
  const wrap = document.createElement('div')
  wrap.className = look.className
  wrap.contentEditable = 'false'
  const toggle = document.createElement('button')
  toggle.type = 'button'
  toggle.className = `${look.className}-button`
  toggle.setAttribute('aria-label', label)
  toggle.setAttribute('aria-haspopup', 'menu')
  toggle.textContent = look.glyph
  const list = document.createElement('div')
  list.setAttribute('role', 'menu')
  list.hidden = true
  const close = () => {
    list.hidden = true
    toggle.setAttribute('aria-expanded', 'false')
  }
  toggle.addEventListener('mousedown', (e) => e.preventDefault())
  toggle.addEventListener('click', () => {
    if (!list.hidden) return close()
    const made = entries()
    if (!made.length) return
    list.replaceChildren(
      ...made.map((entry) => {
        if (entry.swatches) return swatchRow(entry, close)
        const item = document.createElement('button')
        item.type = 'button'
        item.setAttribute('role', 'menuitem')
        item.textContent = entry.label
        item.disabled = entry.disabled
        item.addEventListener('mousedown', (e) => e.preventDefault())
        item.addEventListener('click', () => {
          close()
          entry.run()
        })
        return item
      }),
    )
    list.hidden = false
    toggle.setAttribute('aria-expanded', 'true')
  })
  wrap.append(toggle, list)
  return wrap
}

const cardCount = (column: PMNode) => {
  let n = 0
  column.descendants((node) => {
    if (node.type.name === 'taskItem' && node.textContent.replace(/[\u200b\u00a0]/g, '').trim()) n++
    return node.type.name !== 'taskItem'
  })
  return n
}

export function calloutView(node: PMNode, editor: Editor, getPos: () => number | undefined, attributes: Record<string, unknown>): NodeView {
  const dom = document.createElement('div')
  const fold = document.createElement('button')
  const content = document.createElement('div')
  // A board shows a dot per column in the column's colour.
  const dots = document.createElement('span')
  dots.className = 'ml-board-dots'
  dots.contentEditable = 'false'
  dots.setAttribute('aria-hidden', 'true')
  const t = (key: string, options?: Record<string, unknown>) => i18next.t(key, options)
  const boardPos = () => {
    const pos = getPos()
    if (typeof pos !== 'number') return null
    if (node.attrs.type === 'kanban') return pos
    const $pos = editor.state.doc.resolve(pos)
    return $pos.depth > 0 && $pos.parent.attrs.type === 'kanban' ? $pos.before() : null
  }
  const columnIndex = () => {
    const pos = getPos()
    return typeof pos === 'number' ? editor.state.doc.resolve(pos).index() : -1
  }
  const columns = () => {
    const at = boardPos()
    return at == null ? 0 : editor.state.doc.nodeAt(at)!.childCount - 1
  }
  const apply = (n: PMNode) => {
    node = n
    const color = calloutColor(n.attrs.type, n.attrs.meta)
    dom.className = `ml-callout ml-callout-${n.attrs.type}${n.attrs.folded ? ' is-folded' : ''}`
    dom.dataset.type = 'callout'
    dom.dataset.callout = n.attrs.type
    if (n.attrs.meta) dom.dataset.meta = n.attrs.meta
    if (color) dom.style.setProperty('--callout-color', color)
    fold.setAttribute('aria-expanded', String(!n.attrs.folded))
    fold.setAttribute('aria-label', t(n.attrs.folded ? 'editor:callout.expand' : 'editor:callout.collapse'))
    // An empty title shows the type's name (drawn by the style sheet from the content element).
    content.classList.toggle('has-empty-title', n.firstChild?.content.size === 0)
    content.style.setProperty('--title-placeholder', JSON.stringify(i18next.t(`editor:callout.types.${n.attrs.type}`)))
    if (n.attrs.type === 'kanban') {
      const colors: string[] = []
      n.forEach((column, _, i) => i > 0 && colors.push(calloutColor('column', column.attrs.meta) ?? ''))
      dots.replaceChildren(
        ...colors.map((color) => Object.assign(document.createElement('span'), { className: 'ml-board-dot', style: `background: ${color}` })),
      )
    }
    if (n.attrs.type === 'column') {
      dom.setAttribute('aria-label', `${n.firstChild?.textContent ?? ''}, ${t('editor:kanban.cardCount', { count: cardCount(n) })}`)
    }
  }
  for (const [k, v] of Object.entries(attributes)) if (typeof v === 'string' && k.startsWith('data-')) dom.setAttribute(k, v)
  fold.type = 'button'
  fold.className = 'ml-callout-fold'
  fold.contentEditable = 'false'
  fold.addEventListener('mousedown', (e) => e.preventDefault())
  fold.addEventListener('click', () => {
    const pos = getPos()
    if (typeof pos !== 'number') return
    const current = editor.state.doc.nodeAt(pos)
    if (current) editor.view.dispatch(editor.state.tr.setNodeAttribute(pos, 'folded', !current.attrs.folded))
  })
  content.className = 'ml-callout-content'
  const controls: HTMLElement[] = []
  const board = (f: (pos: number) => boolean) => () => {
    const at = boardPos()
    return at != null && f(at)
  }
  if (node.attrs.type === 'kanban') {
    const colorRows = (): MenuEntry[] => {
      const at = boardPos()
      if (at == null) return []
      const rows: MenuEntry[] = []
      editor.state.doc.nodeAt(at)!.forEach((column, _, i) => {
        if (i === 0) return
        const name = column.firstChild?.textContent || t('editor:kanban.untitledColumn', { number: i })
        const choice = (color: LabelColor | null) => ({
          label: color ? t(`editor:color.names.${color}`) : t('editor:kanban.noColor'),
          color: color ? LABEL_COLORS[color] : null,
          selected: (column.attrs.meta ?? null) === color,
          run: board((pos) => editor.commands.setKanbanColumnColor(i, color, pos)),
        })
        rows.push({
          label: t('editor:kanban.columnColor', { name }),
          disabled: false,
          run: () => false,
          swatches: [choice(null), ...(Object.keys(LABEL_COLORS) as LabelColor[]).map(choice)],
        })
      })
      return rows
    }
    controls.push(dots)
    controls.push(
      menu(t('editor:kanban.boardMenu'), () => [
        ...colorRows(),
        ...[3, 4].map((count) => ({
          label: t('editor:kanban.columnCount', { count }),
          disabled: columns() === count,
          run: board((pos) => editor.commands.setKanbanColumns(count, pos)),
        })),
        { label: t('editor:kanban.addColumn'), disabled: columns() >= MAX_COLUMNS, run: board((pos) => editor.commands.addKanbanColumn(pos)) },
        { label: t('editor:kanban.removeBoard'), disabled: false, run: board((pos) => editor.commands.removeKanbanBoard(pos)) },
      ]),
    )
  }
  if (node.attrs.type === 'column') {
    controls.push(
      menu(t('editor:kanban.columnMenu'), () => {
        const index = columnIndex()
        const count = columns()
        return [
          { label: t('editor:kanban.moveLeft'), disabled: index <= 1, run: board((pos) => editor.commands.moveKanbanColumn(index, -1, pos)) },
          { label: t('editor:kanban.moveRight'), disabled: index >= count, run: board((pos) => editor.commands.moveKanbanColumn(index, 1, pos)) },
          { label: t('editor:kanban.deleteColumn'), disabled: count <= MIN_COLUMNS, run: board((pos) => editor.commands.deleteKanbanColumn(index, pos)) },
        ]
      }),
    )
  }
  if (node.attrs.type !== 'column') {
    // Columns move by their menu; other callouts by a grip.
    const grip = document.createElement('button')
    grip.type = 'button'
    grip.className = 'ml-callout-grip'
    grip.contentEditable = 'false'
    grip.setAttribute('aria-label', t('editor:callout.drag'))
    grip.title = t('editor:callout.drag')
    grip.addEventListener('pointerdown', (e) => {
      if (!editor.isEditable || e.button !== 0) return
      e.preventDefault()
      followGrip(editor, getPos, dom, e, dropBlock)
    })
    controls.unshift(grip)
  }
  dom.append(fold, ...controls, content)
  apply(node)
  const inControls = (target: globalThis.Node) => fold.contains(target) || controls.some((c) => c.contains(target))
  return {
    dom,
    contentDOM: content,
    update: (n) => {
      if (n.type.name !== 'callout' || n.attrs.type !== node.attrs.type) return false
      apply(n)
      return true
    },
    stopEvent: (e) => inControls(e.target as globalThis.Node),
    // The placeholder's class and style on the content element are ours, not content.
    ignoreMutation: (m) =>
      inControls(m.target as globalThis.Node) ||
      (m.type === 'attributes' && (m.target === content || (m.target === dom && m.attributeName === 'class'))),
  }
}
