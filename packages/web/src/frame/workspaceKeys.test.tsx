// @vitest-environment jsdom
// The frame's answers to the workspace keys over the real repository.
import 'fake-indexeddb/auto'
import { beforeEach, describe, expect, it } from 'vitest'
import { createNote, getNote, setLocked } from '@/store/notesRepo'
import { pushEscape } from '@/ui/useEscapeToClose'
import { setTrashAsker } from '@/lists/bulkActions'
import { selectionFor } from '@/lists/selection'
import { shownSections } from '@/lists/Sidebar'
import { type FrameKeys, escapeStep, workspaceKeyHandlers } from './workspaceKeys'
import { stepInList } from '@/workspace/listSteps'
import { createWorkspaceStore } from '@/workspace/workspaceStore'
import { useSealedStore } from '@/test/sealedStore'

useSealedStore()
beforeEach(() => {
  document.body.innerHTML = ''
})

const note = (title: string, tags: string[] = []) => createNote(title, '', tags, false, 'note', null, { counted: false })

function frameOf(field: HTMLInputElement | null = null) {
  const frame: FrameKeys = {
    zen: false,
    setZen: (on) => void (frame.zen = on),
    toggleSidebar: () => {},
    searchField: () => field,
  }
  return frame
}

// The store's item operations finish after Escape answers; wait for the state they leave.
const settle = async (check: () => boolean) => {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setTimeout(r, 5))
}

describe('Escape', () => {
  it('clears the search, then the filters, then closes the item, then goes home, then does nothing', async () => {
    const a = await note('Alpha', ['work'])
    await note('Beta', ['work'])
    const store = createWorkspaceStore({}, { view: 'starred' })
    await store.refresh()
    await store.selectView('all')
    await store.selectTag('work')
    await store.selectItem(a.id)
    store.setSearch('Alp')
    const field = document.createElement('input')
    field.type = 'search'
    document.body.append(field)
    field.focus()
    const frame = frameOf(field)
    const s = () => store.getState()

    expect(escapeStep(store, frame, false)).toBe(true)
    expect([s().search, s().tagFilter, s().selectedId, document.activeElement === field]).toEqual(['', 'work', a.id, false])
    expect(escapeStep(store, frame, false)).toBe(true)
    expect([s().tagFilter, s().selectedId]).toEqual([null, a.id])
    expect(escapeStep(store, frame, false)).toBe(true)
    await settle(() => s().selectedId === null)
    expect(s().selectedId).toBeNull()
    const home = store.homeView
    if (s().view !== home) {
      expect(escapeStep(store, frame, false)).toBe(true)
      await settle(() => s().view === home)
      expect(s().view).toBe(home)
      await settle(() => s().selectedId === null)
    }
    await store.closeEditor()
    expect(escapeStep(store, frame, false)).toBe(false)
  })

  it('lets a focused search field go, ends zen, and leaves an open dialog its own Escape', async () => {
    const a = await note('Alpha', ['work'])
    const store = createWorkspaceStore()
    await store.refresh()
    await store.selectTag('work')
    await store.selectItem(a.id)
    const field = document.createElement('input')
    document.body.append(field)
    field.focus()
    const frame = frameOf(field)
    frame.zen = true
    expect(escapeStep(store, frame, false)).toBe(true)
    expect(document.activeElement).not.toBe(field)
    expect(frame.zen).toBe(true)
    expect(escapeStep(store, frame, true)).toBe(true)
    expect(frame.zen).toBe(false)
    expect(escapeStep(store, frame, true)).toBe(false) // the dialog's turn: filters and item stay
    expect([store.getState().tagFilter, store.getState().selectedId]).toEqual(['work', a.id])
  })
})

describe('list steps and closing', () => {
  it('J and K walk the displayed list from its ends and stop at them', async () => {
    const ids = [(await note('One')).id, (await note('Two')).id, (await note('Three')).id]
    const store = createWorkspaceStore()
    await store.refresh()
    await store.setManualSelection(true)
    await store.closeEditor()
    const shown = store.list().map((n) => n.id)
    expect([...shown].sort()).toEqual([...ids].sort())
    const open = () => store.getState().selectedId
    expect(stepInList(store, 1)).toBe(true)
    await settle(() => open() === shown[0])
    expect(open()).toBe(shown[0])
    expect(stepInList(store, -1)).toBe(false)
    stepInList(store, 1)
    await settle(() => open() === shown[1])
    stepInList(store, 1)
    await settle(() => open() === shown[2])
    expect(stepInList(store, 1)).toBe(false)
    await store.closeEditor()
    stepInList(store, -1)
    await settle(() => open() === shown[2])
    expect(open()).toBe(shown[2])
  })

  it('closes the topmost dialog first, then the open item', async () => {
    const a = await note('Alpha')
    const store = createWorkspaceStore()
    await store.refresh()
    await store.selectItem(a.id)
    let closed = 0
    const pop = pushEscape(() => closed++)
    const h = workspaceKeyHandlers(store, frameOf(), () => true)
    expect(h.closeModal!({} as never)).toBe(true)
    expect(closed).toBe(1)
    pop()
    expect(h.closeItem!({} as never)).toBe(true)
    await settle(() => store.getState().selectedId === null)
    expect(store.getState().selectedId).toBeNull()
    expect(h.closeItem!({} as never)).toBe(false)
  })
})

describe('Ctrl+Backspace', () => {
  it('trashes the open item, says why a read-only one stays, and does nothing in the trash or without an item', async () => {
    const a = await note('Alpha')
    const b = await note('Beta')
    await setLocked(b.id, true)
    const toasts: string[] = []
    const store = createWorkspaceStore({ toast: (text) => void toasts.push(text) })
    await store.refresh()
    const trash = workspaceKeyHandlers(store, frameOf(), () => false).moveToTrash!
    await store.selectItem(a.id)
    expect(trash({} as never)).toBe(true)
    await settle(() => store.getState().items.find((n) => n.id === a.id)?.trashed === 1)
    expect((await getNote(a.id))?.trashed).toBe(1)
    await store.selectItem(b.id)
    expect(trash({} as never)).toBe(true)
    await settle(() => toasts.length > 0)
    expect(toasts).toEqual(['This item is locked. Unlock it to change it.'])
    expect((await getNote(b.id))?.trashed).toBe(0)
    await store.closeEditor()
    expect(trash({} as never)).toBe(false)
    await store.selectView('trash')
    await store.selectItem(a.id)
    expect(trash({} as never)).toBe(false)
  })
})

describe('sections, selection and the trash question by key', () => {
  const digit = (n: number) => ({ key: String(n), code: `Digit${n}` }) as unknown as Parameters<NonNullable<ReturnType<typeof workspaceKeyHandlers>['goToSection']>>[0]

  it('goes to home on 1 and to the sidebar\'s shown sections after it, skipping hidden views', async () => {
    await note('Alpha')
    const store = createWorkspaceStore()
    await store.refresh()
    const keys = workspaceKeyHandlers(store, frameOf(), () => false)
    const shown = shownSections(store.slots.settings.get(), 'home', store.getState().items)
    expect(keys.goToSection!(digit(2))).toBe(true)
    await settle(() => store.getState().view === shown[0].view)
    expect(store.getState().view).toBe(shown[0].view)
    expect(keys.goToSection!(digit(1))).toBe(true)
    await settle(() => store.getState().view === 'home')
    expect(store.getState().view).toBe('home')
    store.slots.settings.mutate((s) => ({ ...s, hiddenViews: [...s.hiddenViews, shown[0].view] }))
    expect(keys.goToSection!(digit(2))).toBe(true)
    await settle(() => store.getState().view === shown[1].view)
    expect(store.getState().view).toBe(shown[1].view)
    expect(keys.goToSection!(digit(9))).toBe(shownSections(store.slots.settings.get(), store.getState().view, store.getState().items).length >= 8)
  })

  it('Ctrl+A selects all only in selection mode; Escape ends selection mode before zen', async () => {
    const store = createWorkspaceStore()
    const keys = workspaceKeyHandlers(store, frameOf(), () => false)
    const selection = selectionFor(store)
    selection.setOrder(['a', 'b', 'c'])
    expect(keys.selectAll!({} as never)).toBe(false)
    selection.toggle('b')
    expect(keys.selectAll!({} as never)).toBe(true)
    expect(selection.getState().ids).toEqual(['a', 'b', 'c'])
    const frame = { ...frameOf(), zen: true }
    expect(escapeStep(store, frame, false)).toBe(true)
    expect([selection.getState().mode, frame.zen]).toEqual([false, true])
  })

  it('the explicit ask goes to the list\'s question, and is not answered without a list or an open item', async () => {
    const a = await note('Alpha')
    const store = createWorkspaceStore()
    await store.refresh()
    const keys = workspaceKeyHandlers(store, frameOf(), () => false)
    expect(keys.deleteAsk!({} as never)).toBe(false)
    await store.selectItem(a.id)
    expect(keys.deleteAsk!({} as never)).toBe(false)
    const asked: [readonly string[], boolean][] = []
    setTrashAsker(store, (ids, explicit) => asked.push([ids, explicit]))
    expect(keys.deleteAsk!({} as never)).toBe(true)
    expect(asked).toEqual([[[a.id], true]])
  })
})
