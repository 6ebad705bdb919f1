import { describe, expect, it } from 'vitest'
import { NO_SELECTION, type Selection, type SelectionAction, createSelection, selectionReducer, tickedSet } from './selection'

const order = ['a', 'b', 'c', 'd', 'e']
const run = (actions: SelectionAction[], from: Selection = NO_SELECTION) => actions.reduce(selectionReducer, from)

describe('the selection reducer', () => {
  const cases: [string, SelectionAction[], Selection][] = [
    ['a toggle starts selection mode and sets the anchor', [{ type: 'toggle', id: 'b' }], { mode: true, ids: ['b'], anchor: 'b' }],
    ['toggling the last one off leaves selection mode', [{ type: 'toggle', id: 'b' }, { type: 'toggle', id: 'b' }], { mode: false, ids: [], anchor: 'b' }],
    ['a range without an anchor toggles only that row', [{ type: 'range', id: 'c', order }], { mode: true, ids: ['c'], anchor: 'c' }],
    ['a range adds every row between the anchor and the row', [{ type: 'toggle', id: 'b' }, { type: 'range', id: 'd', order }], { mode: true, ids: ['b', 'c', 'd'], anchor: 'd' }],
    ['a range upwards keeps what was there', [{ type: 'toggle', id: 'e' }, { type: 'toggle', id: 'd' }, { type: 'range', id: 'b', order }], { mode: true, ids: ['e', 'd', 'b', 'c'], anchor: 'b' }],
    ['a range on the anchor itself toggles it', [{ type: 'toggle', id: 'b' }, { type: 'range', id: 'b', order }], { mode: false, ids: [], anchor: 'b' }],
    ['select all takes the displayed order; the last becomes the anchor', [{ type: 'toggle', id: 'x' }, { type: 'selectAll', order }], { mode: true, ids: order, anchor: 'e' }],
    ['deselect all keeps selection mode', [{ type: 'selectAll', order }, { type: 'deselectAll' }], { mode: true, ids: [], anchor: 'e' }],
    ['clear leaves selection mode', [{ type: 'selectAll', order }, { type: 'clear' }], NO_SELECTION],
    ['prune drops rows that left, and an anchor among them', [{ type: 'toggle', id: 'a' }, { type: 'toggle', id: 'c' }, { type: 'prune', present: new Set(['a']) }], { mode: true, ids: ['a'], anchor: null }],
  ]
  it.each(cases)('%s', (_, actions, want) => {
    expect(run(actions)).toEqual(want)
  })
})

describe('row clicks', () => {
  it('Control toggles, Shift ranges while selecting, a plain click toggles while selecting and opens otherwise', () => {
    const s = createSelection()
    s.setOrder(order)
    expect(s.slot.click('a', { shift: true, toggle: false })).toBe(false)
    expect(s.slot.click('b', { shift: false, toggle: true })).toBe(true)
    expect(s.slot.click('d', { shift: true, toggle: false })).toBe(true)
    expect(s.getState().ids).toEqual(['b', 'c', 'd'])
    expect(s.slot.click('c', { shift: false, toggle: false })).toBe(true)
    expect(s.getState().ids).toEqual(['b', 'd'])
    s.clear()
    expect([s.slot.active(), s.slot.click('c', { shift: false, toggle: false })]).toEqual([false, false])
  })
})

describe('following the workspace', () => {
  it('clears on a change of view, tag or space, and drops rows that leave the list', async () => {
    const { createWorkspaceStore } = await import('@/workspace/workspaceStore')
    const { setActiveSpace } = await import('@/account/spaces')
    const rows = ['a', 'b'].map((id) => ({ id, title: id, body: '', tags: [], createdAt: '', updatedAt: '', dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null }) as never)
    const store = createWorkspaceStore({ sync: { refresh: async () => [...rows], requestSync: () => {} } })
    await store.refresh()
    const s = createSelection()
    const stop = s.attach(store)
    const tick = () => ['a', 'b'].forEach((id) => s.toggle(id))
    tick()
    await store.selectTag('x')
    expect(s.getState()).toEqual(NO_SELECTION)
    tick()
    setActiveSpace('work')
    expect(s.getState()).toEqual(NO_SELECTION)
    setActiveSpace('all')
    // Back to a list that shows both rows.
    await store.selectTag(null)
    tick()
    rows.pop()
    await store.refresh()
    expect(s.getState().ids).toEqual(['a'])
    stop()
  })
})

describe('the ticked set', () => {
  it('holds the ticked ids, made once per selection and again after a change', () => {
    const ids = Array.from({ length: 5000 }, (_, i) => `n${i}`)
    const all = selectionReducer(NO_SELECTION, { type: 'selectAll', order: ids })
    const set = tickedSet(all)
    expect(set.size).toBe(5000)
    expect(tickedSet(all)).toBe(set)
    const fewer = selectionReducer(all, { type: 'toggle', id: 'n42' })
    expect(tickedSet(fewer).has('n42')).toBe(false)
    expect(tickedSet(fewer).size).toBe(4999)
    expect(set.has('n42')).toBe(true)
  })
})
