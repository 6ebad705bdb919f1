import { describe, expect, it } from 'vitest'
import type { NoteRecord } from '@/store/db'
import type { ContextMenuItem } from '@/ui/ContextMenu'
import { itemMenuEntries } from './SelectionToolbar'

const t = (key: string, o?: Record<string, unknown>) => (o?.count !== undefined ? `${key}:${o.count}` : key)
const row = (id: string, over: Partial<NoteRecord> = {}) => ({ id, starred: 0, archived: 0, locked: 0, ...over }) as NoteRecord

function menu(item: NoteRecord, selection: string[], items: NoteRecord[], trash = false) {
  const calls: string[] = []
  const record = (name: string) => (ids?: readonly string[]) => void calls.push(`${name} ${ids?.join(',') ?? ''}`.trim())
  const bulk = new Proxy({}, { get: (_, name: string) => async (ids: readonly string[]) => (record(name)(ids), true) })
  const entries = itemMenuEntries(t, { item, selection, items, trash, tabsShown: true, middleClickHint: true }, {
    select: () => record('select')(),
    deselect: () => record('deselect')(),
    deselectAll: () => record('deselectAll')(),
    openInTab: (ids) => record('openInTab')(ids),
    actions: { bulk: bulk as never, requestTrash: (ids) => record('requestTrash')(ids), requestDeleteForever: (ids) => record('requestDeleteForever')(ids), pickTag: (ids) => record('pickTag')(ids), pickFolder: (ids) => record('pickFolder')(ids) },
  })
  const labels = entries.map((e: ContextMenuItem) => ('label' in e ? String(e.label) : e.kind))
  const pick = (label: string) => {
    const e = entries.find((x) => 'label' in x && x.label === label)
    if (!e || !('onSelect' in e)) throw new Error(`no entry ${label}`)
    e.onSelect()
    return calls
  }
  return { labels, pick }
}

describe('the item menu', () => {
  const four = ['a', 'b', 'c', 'd']
  const items = [...four, 'e'].map((id) => row(id, { starred: id === 'a' ? 1 : 0 }))

  it('on a ticked row of four acts on all four and starts with their count', () => {
    const m = menu(items[2], four, items)
    expect(m.labels[0]).toBe('shell:contextMenu.selectedCount:4')
    expect(m.labels).toContain('notes:selection.deselectAll')
    expect(m.pick('shell:contextMenu.pin')).toEqual(['pin a,b,c,d'])
    expect(menu(items[2], four, items).pick('common:actions.delete')).toEqual(['requestTrash a,b,c,d'])
    expect(menu(items[2], four, items).pick('shell:contextMenu.openInTab')).toEqual(['openInTab a,b,c,d'])
  })

  it('on a row outside the selection acts on that row only', () => {
    const m = menu(items[4], four, items)
    expect(m.labels[0]).toBe('shell:contextMenu.openInTab')
    expect(m.labels).toContain('shell:contextMenu.select')
    expect(m.pick('shell:contextMenu.archive')).toEqual(['archive e'])
  })

  it('offers unpin when every target is pinned, and in the trash only select, restore and delete forever', () => {
    expect(menu(items[0], [], items).labels).toContain('shell:contextMenu.unpin')
    const trash = menu(items[1], ['b'], items, true)
    expect(trash.labels).toEqual(['shell:contextMenu.deselect', 'shell:contextMenu.restore', 'shell:contextMenu.deleteForever'])
    expect(trash.pick('shell:contextMenu.deleteForever')).toEqual(['requestDeleteForever b'])
  })
})
