// @vitest-environment jsdom
// Folder tree rules: reorder drop resolution, the expansion set, rows and type-to-jump.
import { beforeEach, describe, expect, it } from 'vitest'
import type { FolderRecord } from '@/store/folders'
import { expansion, flattenFolderTree, isExpandedIn, jumpByChar, resolveReorderDrop, type RenderedRow } from './folderTreeModel'

const folder = (id: string, parentId: string | null, order: number): FolderRecord => ({ id, name: id.toUpperCase(), parentId, order })

// A (expanded, children A1 A2), B, C; each row 20 px high from y = 100.
const folders = [folder('a', null, 0), folder('a1', 'a', 0), folder('a2', 'a', 1), folder('b', null, 1), folder('c', null, 2)]
const expanded = new Set(['a'])
const isExpanded = (f: FolderRecord) => expanded.has(f.id)
const rows: RenderedRow[] = flattenFolderTree(folders, { isExpanded }).map((r, i) => ({ id: r.folder.id, top: 100 + i * 20, bottom: 120 + i * 20 }))
const rowTop = (id: string) => rows.find((r) => r.id === id)!.top

describe('flattenFolderTree', () => {
  it('draws a 10,000-deep tree, expanded or not, without running out of stack', () => {
    const n = 10_000
    const chain = Array.from({ length: n }, (_, i) => folder(`f${i}`, i ? `f${i - 1}` : null, 0)).reverse()
    const all = flattenFolderTree(chain, { isExpanded: () => true })
    expect(all.map((r) => r.level)).toEqual(Array.from({ length: n }, (_, i) => i))
    expect([all[0].hasKids, all[n - 1].hasKids, all[n - 1].expanded]).toEqual([true, false, false])
    // The picker lists every folder whatever the expansion says.
    expect(flattenFolderTree(chain, { isExpanded: () => false, respectCollapse: false })).toHaveLength(n)
    expect(flattenFolderTree(chain, { isExpanded: () => false }).map((r) => r.folder.id)).toEqual(['f0'])
    // Revealing the deepest folder opens every level above it.
    localStorage.clear()
    expansion.reset()
    expansion.expandAncestors(chain, 'f9999')
    expect(flattenFolderTree(chain, { isExpanded: expansion.isExpanded })).toHaveLength(n)
  })
})

describe('resolveReorderDrop', () => {
  it('renders the rows in tree order', () => {
    expect(rows.map((r) => r.id)).toEqual(['a', 'a1', 'a2', 'b', 'c'])
  })

  it.each([
    ['the upper quarter places before', 'c', rowTop('b') + 2, { overId: 'b', place: 'before', parentId: null, level: 0, orderedIds: ['a', 'c', 'b'] }],
    ['the lower quarter places after', 'a2', rowTop('b') + 18, { overId: 'b', place: 'after', parentId: null, level: 0, orderedIds: ['a', 'b', 'a2', 'c'] }],
    ['the middle places inside', 'c', rowTop('b') + 10, { overId: 'b', place: 'inside', parentId: 'b', level: 1, orderedIds: ['c'] }],
    ['inside a nested folder gives level 2', 'c', rowTop('a1') + 10, { overId: 'a1', place: 'inside', parentId: 'a1', level: 2, orderedIds: ['c'] }],
    ['after an expanded folder becomes its first child', 'c', rowTop('a') + 18, { overId: 'a', place: 'before', parentId: 'a', level: 1, orderedIds: ['c', 'a1', 'a2'] }],
    ['below every row goes to the end of the top level', 'a1', 500, { overId: 'c', place: 'after', parentId: null, level: 0, orderedIds: ['a', 'b', 'c', 'a1'] }],
    ['above every row goes to the start', 'c', 10, { overId: 'a', place: 'before', parentId: null, level: 0, orderedIds: ['c', 'a', 'b'] }],
    ['over its own child there is no target', 'a', rowTop('a1') + 10, null],
    ['over itself there is no target', 'b', rowTop('b') + 10, null],
    ['an unchanged order has no target', 'b', rowTop('c') + 2, null],
    ['the last row dropped below every row changes nothing', 'c', 500, null],
  ] as const)('%s', (_name, dragged, y, want) => {
    expect(resolveReorderDrop({ dragged, y, rows, folders, isExpanded })).toEqual(want)
  })

  it('a gap between rows takes the nearest row', () => {
    const gappy = rows.map((r, i) => ({ ...r, top: r.top + i * 10, bottom: r.bottom + i * 10 }))
    const b = gappy.find((r) => r.id === 'b')!
    expect(resolveReorderDrop({ dragged: 'c', y: b.top - 3, rows: gappy, folders, isExpanded })).toMatchObject({ overId: 'b', place: 'before' })
  })
})

describe('expansion set', () => {
  beforeEach(() => {
    localStorage.clear()
    expansion.reset()
  })

  it.each([
    ['a top-level folder with an empty set', [], folder('a', null, 0), true],
    ['a nested folder with an empty set', [], folder('a1', 'a', 0), false],
    ['a top-level folder in the set', ['a'], folder('a', null, 0), false],
    ['a nested folder in the set', ['a1'], folder('a1', 'a', 0), true],
  ])('%s', (_name, set, f, want) => {
    expect(isExpandedIn(new Set(set), f)).toBe(want)
  })

  it('stores what a toggle changes: a collapsed top-level id, an expanded nested id', () => {
    expansion.toggle('a')
    expansion.expand(folders, 'a1')
    expect(JSON.parse(localStorage.getItem('marrowleaf.folderToggles')!)).toEqual(['a', 'a1'])
    expansion.expand(folders, 'a')
    expect(JSON.parse(localStorage.getItem('marrowleaf.folderToggles')!)).toEqual(['a1'])
  })

  it('reads anything but an array of texts as empty', () => {
    localStorage.setItem('marrowleaf.folderToggles', '{"a":1}')
    expect(expansion.isExpanded(folder('a', null, 0))).toBe(true)
  })

  it('collapse all keeps the top level, expand all opens every nested parent', () => {
    const deep = [...folders, folder('a11', 'a1', 0)]
    expansion.collapseAll(deep)
    expect(deep.filter((f) => expansion.isExpanded(f)).map((f) => f.id)).toEqual([])
    expansion.expandAll(deep)
    expect(deep.filter((f) => deep.some((c) => c.parentId === f.id) && expansion.isExpanded(f)).map((f) => f.id)).toEqual(['a', 'a1'])
  })
})

describe('jumpByChar', () => {
  it.each([
    ['an accented name matches its plain letter', ['Alpha', 'Élan', 'Eve'], -1, 'e', 1],
    ['continues after the focused row', ['Alpha', 'Élan', 'Eve'], 1, 'E', 2],
    ['wraps to the first row', ['Eve', 'Alpha', 'Élan'], 2, 'e', 0],
    ['no match', ['Alpha'], 0, 'z', -1],
    ['an emoji matches only its own', ['😃 Fun', '😀 Joy'], -1, '😀', 1],
  ] as const)('%s', (_name, names, from, ch, want) => {
    expect(jumpByChar(names, from, ch)).toBe(want)
  })
})
