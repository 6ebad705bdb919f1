// Task lists: "- [ ] text" / "- [x] text". Checked items sink below the
// unchecked ones of their list when sinking is on.
import { Extension, InputRule, wrappingInputRule } from '@tiptap/core'
import { TaskItem as BaseTaskItem, TaskList as BaseTaskList } from '@tiptap/extension-list'
import type { Node as PMNode } from '@tiptap/pm/model'
import { type EditorState, Plugin, type Transaction } from '@tiptap/pm/state'
import { Decoration, DecorationSet } from '@tiptap/pm/view'
import i18next from 'i18next'
import type MarkdownIt from 'markdown-it'
import type StateCore from 'markdown-it/lib/rules_core/state_core.mjs'
import { type MarkdownStorage, listWriter, runIndex, setupOnce } from './markdownForms'
import type { NodeWriter } from './markdownWriter'
import { animateTaskChange, cardPlace, followGrip, moveCard, moveItem } from './gripDrag'
import { type MenuEntry, menu } from './calloutView'

const BOX = /^\[([ xX])\] /

/** The core rule "github-task-lists": list items whose text starts with a box become task items. */
function taskListRule(state: StateCore): void {
  const tokens = state.tokens
  for (let i = 2; i < tokens.length; i++) {
    const inline = tokens[i]
    if (inline.type !== 'inline' || tokens[i - 1].type !== 'paragraph_open' || tokens[i - 2].type !== 'list_item_open') continue
    const m = BOX.exec(inline.content)
    if (!m) continue
    const first = inline.children?.[0]
    if (!first || first.type !== 'text' || !BOX.test(first.content)) continue
    first.content = first.content.slice(4)
    inline.content = inline.content.slice(4)
    const item = tokens[i - 2]
    item.attrSet('data-type', 'taskItem')
    item.attrSet('data-checked', String(m[1] !== ' '))
    // The list this item belongs to.
    let level = item.level - 1
    for (let j = i - 3; j >= 0; j--) {
      if (tokens[j].level === level && tokens[j].type === 'bullet_list_open') {
        tokens[j].attrSet('data-task-run', 'true')
        break
      }
      if (tokens[j].level < level) level = tokens[j].level
    }
  }
}

/**
 * Splits lists that mix task items and plain items into runs of each kind:
 * a run of task items becomes a task list.
 */
export function splitMixedLists(root: HTMLElement): void {
  for (const list of Array.from(root.querySelectorAll('ul[data-task-run]'))) {
    list.removeAttribute('data-task-run')
    const tight = list.getAttribute('data-tight')
    const items = Array.from(list.children).filter((c) => c.tagName === 'LI')
    const isTask = (li: Element) => li.getAttribute('data-type') === 'taskItem'
    if (items.every(isTask)) {
      list.setAttribute('data-type', 'taskList')
      continue
    }
    let current: HTMLElement | null = null
    let currentTask = false
    const doc = list.ownerDocument
    const runs: HTMLElement[] = []
    for (const li of items) {
      if (!current || isTask(li) !== currentTask) {
        currentTask = isTask(li)
        current = doc.createElement('ul')
        if (currentTask) current.setAttribute('data-type', 'taskList')
        if (tight) current.setAttribute('data-tight', tight)
        runs.push(current)
      }
      current.appendChild(li)
    }
    list.replaceWith(...runs)
  }
}

export const TaskList = BaseTaskList.extend({
  addStorage() {
    // Adjacent task lists alternate "- " and "* " as bullet lists do, so they stay apart.
    const serialize = listWriter((state, node, parent, index) => {
      const marker = runIndex(parent, index) % 2 ? '* ' : '- '
      state.renderList(node, '  ', () => marker)
    })
    const setup = (md: MarkdownIt) => setupOnce(md, 'github-task-lists', () => md.core.ruler.after('inline', 'github-task-lists', taskListRule))
    return { markdown: { serialize, parse: { setup, updateDOM: splitMixedLists } } satisfies MarkdownStorage }
  },
  addAttributes() {
    // Read as the other lists read it: the reader marks a tight list, and a loose one's items hold paragraphs.
    return {
      tight: {
        default: true,
        parseHTML: (element: HTMLElement) => element.getAttribute('data-tight') === 'true' || !element.querySelector('p'),
        renderHTML: (attributes: { tight?: boolean }) => (attributes.tight ? { 'data-tight': 'true' } : {}),
      },
    }
  },
})

/** The place a checked item moves to: after the last unchecked sibling other than itself, or null. */
export function sinkTarget(list: PMNode, index: number): number | null {
  let last = -1
  list.forEach((child, _, i) => {
    if (i !== index && !child.attrs.checked) last = i
  })
  const to = last < index ? last + 1 : last
  return to === index ? null : to
}

/** Sets an item's checked state; with sinking, a checked item goes after the last unchecked one. */
export function setTaskChecked(state: EditorState, itemPos: number, checked: boolean, sink: boolean): Transaction | null {
  const $item = state.doc.resolve(itemPos)
  const item = state.doc.nodeAt(itemPos)
  if (!item || item.type.name !== 'taskItem') return null
  let tr = state.tr.setNodeAttribute(itemPos, 'checked', checked)
  if (!sink) return tr
  const listPos = $item.before()
  const index = $item.index()
  const list = tr.doc.nodeAt(listPos)!
  const to = sinkTarget(list, index)
  if (to == null) return tr
  const sel = tr.selection
  tr = moveItem(tr, listPos, index, to)
  // The caret stays where it was.
  try {
    tr.setSelection(sel.map(tr.doc, tr.mapping))
  } catch {
    /* the caret was in the moved item: the mapping already placed it */
  }
  return tr
}

/** GitHub's HTML of a task item (a box in a "task-list-item"), as a task item. */
function readHtmlTaskItems(element: HTMLElement): void {
  for (const item of Array.from(element.querySelectorAll('.task-list-item'))) {
    const input = item.querySelector('input')
    item.setAttribute('data-type', 'taskItem')
    if (input) {
      item.setAttribute('data-checked', String(input.checked))
      input.remove()
    }
  }
}

export const TaskItem = BaseTaskItem.extend({
  addOptions() {
    return { ...this.parent!(), nested: true, sinkChecked: true }
  },
  addProseMirrorPlugins() {
    // The task items around the caret carry "has-caret" for styling.
    const caret = new Plugin({
      props: {
        decorations: ({ doc, selection: { $from } }) => {
          const marks: Decoration[] = []
          for (let d = $from.depth; d > 0; d--) {
            if ($from.node(d).type.name === this.name) marks.push(Decoration.node($from.before(d), $from.after(d), { class: 'has-caret' }))
          }
          return marks.length ? DecorationSet.create(doc, marks) : null
        },
      },
    })
    return [...(this.parent?.() ?? []), caret]
  },
  addStorage() {
    const serialize: NodeWriter = (state, node) => {
      state.write(node.attrs.checked ? '[x] ' : '[ ] ')
      state.renderContent(node)
    }
    return { markdown: { serialize, parse: { updateDOM: readHtmlTaskItems } } satisfies MarkdownStorage }
  },
  addNodeView() {
    // A plain DOM view (items come by the thousand): the box and the content.
    return ({ node, getPos, editor }) => {
      const li = document.createElement('li')
      const label = document.createElement('label')
      const box = document.createElement('input')
      const content = document.createElement('div')
      li.dataset.type = 'taskItem'
      label.contentEditable = 'false'
      box.type = 'checkbox'
      const sink = (this.options as { sinkChecked?: boolean }).sinkChecked !== false
      // The node last described: an update that only changes decorations (find's highlights over
      // a long note) passes the same node, and looking up its place again costs a walk per item.
      let described: PMNode | null = null
      const describe = (n: PMNode) => {
        if (n === described) return
        described = n
        li.dataset.checked = String(n.attrs.checked)
        box.checked = n.attrs.checked
        const text = n.firstChild?.textContent.replace(/\u200b/g, '').trim() ?? ''
        box.setAttribute('aria-label', text ? i18next.t('editor:taskItem.checkbox', { text }) : i18next.t('editor:taskItem.checkboxEmpty'))
        let pos: number | undefined
        try {
          pos = getPos()
        } catch {
          /* not placed yet */
        }
        const card = typeof pos === 'number' && cardPlace(editor.state.doc, pos) != null
        grip.firstElementChild!.setAttribute('aria-label', i18next.t(card ? 'editor:kanban.moveTo' : 'editor:taskItem.drag'))
      }
      box.addEventListener('mousedown', (e) => e.preventDefault())
      box.addEventListener('change', () => {
        if (!editor.isEditable) {
          box.checked = !box.checked
          return
        }
        const pos = getPos()
        if (typeof pos !== 'number') return
        const tr = setTaskChecked(editor.state, pos, box.checked, sink)
        if (!tr) return
        const top = li.getBoundingClientRect().top
        const checked = box.checked
        editor.view.dispatch(tr)
        animateTaskChange(editor, tr, pos, top, checked)
      })
      label.append(box)
      // The grip: dragging moves the item; on a kanban card a click opens the "Move to" menu.
      const moveTo = (): MenuEntry[] => {
        const pos = getPos()
        const place = typeof pos === 'number' && editor.isEditable ? cardPlace(editor.state.doc, pos) : null
        if (!place) return []
        const board = editor.state.doc.nodeAt(place.boardPos)!
        const entries: MenuEntry[] = []
        board.forEach((column, _, i) => {
          if (i === 0) return
          entries.push({
            label: column.firstChild?.textContent || i18next.t('editor:kanban.untitledColumn', { number: i }),
            disabled: i === place.column,
            run: () => {
              const at = getPos()
              const tr = editor.state.tr
              if (typeof at !== 'number' || !moveCard(tr, at, place.boardPos, i, null)) return false
              editor.view.dispatch(tr)
              return true
            },
          })
        })
        return entries
      }
      const grip = menu(i18next.t('editor:kanban.moveTo'), moveTo, { glyph: '', className: 'ml-task-grip' })
      let press: { dragged: () => boolean } | null = null
      grip.addEventListener('pointerdown', (e) => {
        if (!editor.isEditable || e.button !== 0) return
        e.preventDefault()
        press = followGrip(editor, getPos, li, e)
      })
      // A press that became a drag is no click.
      grip.addEventListener(
        'click',
        (e) => {
          if (press?.dragged()) e.stopPropagation()
          press = null
        },
        true,
      )
      li.append(grip, label, content)
      describe(node)
      return {
        dom: li,
        contentDOM: content,
        update: (n) => {
          if (n.type !== node.type) return false
          describe(n)
          return true
        },
        stopEvent: (e) => grip.contains(e.target as globalThis.Node),
        // The grip, the box and the dragging mark on the item are ours, not content.
        ignoreMutation: (m) =>
          label.contains(m.target as globalThis.Node) ||
          grip.contains(m.target as globalThis.Node) ||
          (m.type === 'attributes' && m.target === li && m.attributeName === 'class'),
      }
    }
  },
})

/** "[] ", "[ ] ", "[x] " or "[X] " at the start of a paragraph makes a task list with one item. */
export const TaskListInputRule = Extension.create({
  name: 'taskListInputRule',
  addInputRules() {
    const taskItem = this.editor.schema.nodes.taskItem
    const rule = wrappingInputRule({
      find: /^\s*\[([ xX]?)\]\s$/,
      type: taskItem,
      getAttributes: (match) => ({ checked: /[xX]/.test(match[1] ?? '') }),
    })
    return [
      new InputRule({
        find: rule.find,
        handler: (props) => {
          const $from = props.state.doc.resolve(props.range.from)
          if ($from.parent.type.name !== 'paragraph' || $from.node(-1)?.type.name === 'listItem') return null
          return rule.handler(props)
        },
      }),
    ]
  },
})
