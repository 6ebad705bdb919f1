// @vitest-environment jsdom
import 'fake-indexeddb/auto'
import { describe, expect, it } from 'vitest'
import { typeOf } from '@/ui/notesViewUtils'
import type { ContextMenuAction } from '@/ui/ContextMenu'
import { NEW_ITEM_ENTRIES, globalMenuItems, hasOwnMenu, newItemMenuItems } from './newItemMenu'
import { createWorkspaceStore } from './workspaceStore'
import { useSealedStore } from '@/test/sealedStore'

useSealedStore()

const t = (key: string) => key

describe('the new-item menu', () => {
  it('gives each entry its mnemonic letter, once', () => {
    const letters = NEW_ITEM_ENTRIES.map((e) => [e.id, e.letter])
    expect(letters).toEqual([['quickAdd', 'q'], ['note', 'n'], ['task', 't'], ['kanban', 'k'], ['drawing', 'd'], ['login', 'l'], ['journal', 'j'], ['event', 'e']])
    expect(new Set(letters.map(([, l]) => l)).size).toBe(letters.length)
  })

  it.each([
    ['l', 'vault', 'login'],
    ['t', 'tasks', 'task'],
    ['j', 'journal', 'journal'],
    ['n', 'all', 'note'],
    ['d', 'drawings', 'drawing'],
  ])('"%s" creates in the %s view a %s', async (letter, view, type) => {
    const store = createWorkspaceStore()
    await store.refresh()
    let quickAdd = 0
    const entry = newItemMenuItems(t, store, { quickAdd: () => quickAdd++ }, true).find((i) => (i as ContextMenuAction).pick === letter) as ContextMenuAction
    entry.onSelect()
    await expect.poll(() => store.getState().selectedId).not.toBeNull()
    const open = store.getState().items.find((n) => n.id === store.getState().selectedId)!
    expect([store.getState().view, typeOf(open), quickAdd]).toEqual([view, type, 0])
  })

  it('"q" and "e" open quick add', () => {
    const store = createWorkspaceStore()
    let quickAdd = 0
    for (const letter of ['q', 'e']) {
      const entry = newItemMenuItems(t, store, { quickAdd: () => quickAdd++ }, true).find((i) => (i as ContextMenuAction).pick === letter) as ContextMenuAction
      entry.onSelect()
    }
    expect(quickAdd).toBe(2)
  })
})

describe('the global menu', () => {
  it('follows the layout, and leaves the list entry out where there is no list pane', () => {
    const store = createWorkspaceStore()
    const frame = { quickAdd() {}, zen: true, setZen() {}, sidebarShown: false, toggleSidebar() {}, listShown: null, toggleList() {}, resetPaneWidths() {} }
    const labels = globalMenuItems(t, store, frame).slice(NEW_ITEM_ENTRIES.length).map((i) => ('label' in i ? i.label : i.kind))
    expect(labels).toEqual(['separator', 'shell:contextMenu.exitZenMode', 'shell:contextMenu.showSidebar', 'shell:contextMenu.resetPaneWidths'])
  })

  it('is not opened over fields, links, pictures, rows and editable text', () => {
    document.body.innerHTML = '<div id="plain"><span id="inner"></span></div><input id="field"><a id="link" href="x">x</a><div data-item-id="1"><b id="row"></b></div><div contenteditable="true"><i id="edit"></i></div>'
    const own = (id: string) => hasOwnMenu(document.getElementById(id))
    expect(['plain', 'inner', 'field', 'link', 'row', 'edit'].map(own)).toEqual([false, false, true, true, true, true])
  })
})
