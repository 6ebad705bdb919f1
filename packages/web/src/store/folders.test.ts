import { describe, expect, it } from 'vitest'
import {
  addMissingFolders,
  canMoveFolder,
  childFolders,
  cleanFolderName,
  createFolder,
  deleteFolder,
  folderDepth,
  filedFolderOf,
  folderFilter,
  folderPath,
  folderPathNames,
  folderPaths,
  folderSubtree,
  folderTreeCounts,
  importFolders,
  mergeFolders,
  moveFolder,
  parseFolderTombstones,
  parseFolders,
  removeEmptyFolders,
  renameFolder,
  reorderFolder,
  type FolderRecord,
  type FolderTree,
} from './folders'

const NOW = Date.parse('2026-06-01T12:00:00.000Z')
const T1 = '2026-05-01T10:00:00.000Z'
const T2 = '2026-05-02T10:00:00.000Z'

function f(id: string, parentId: string | null = null, order = 0, name = id.toUpperCase(), updatedAt?: string): FolderRecord {
  return updatedAt ? { id, name, parentId, order, updatedAt } : { id, name, parentId, order }
}

// work > (projects > archive), home
const tree = (): FolderRecord[] => [
  f('work', null, 0),
  f('home', null, 1),
  f('projects', 'work', 0),
  f('archive', 'projects', 0),
  f('notes', 'work', 1),
]

describe('parseFolders', () => {
  it.each([
    ['a two-folder loop reads as two top-level folders', [f('a', 'b'), f('b', 'a')], { a: null, b: null }],
    ['an unknown parent reads as top level', [f('a', 'ghost')], { a: null }],
    ['a folder leading into a loop is lifted too', [f('c', 'a'), f('a', 'b'), f('b', 'a')], { a: null, b: null, c: null }],
    ['a sound chain stays', [f('a'), f('b', 'a'), f('c', 'b')], { a: null, b: 'a', c: 'b' }],
  ])('%s', (_n, stored, parents) => {
    const out = parseFolders(stored)
    expect(Object.fromEntries(out.map((x) => [x.id, x.parentId]))).toEqual(parents)
  })

  it('drops empty names, repeats and non-objects; defaults order; cleans names', () => {
    const out = parseFolders([
      { id: 'a', name: '   ', parentId: null, order: 0 },
      { id: 'b', name: '  Two   words ', parentId: '', order: 'x' },
      { id: 'b', name: 'again' },
      null,
      'text',
      { id: '', name: 'no id' },
    ])
    expect(out).toEqual([{ id: 'b', name: 'Two words', parentId: null, order: Number.MAX_SAFE_INTEGER }])
  })

  it('cuts names at 40 code units without splitting a grapheme', () => {
    const name = 'a'.repeat(39) + '👍🏽'
    expect(cleanFolderName(name)).toBe('a'.repeat(39))
    expect(cleanFolderName('b'.repeat(50))).toHaveLength(40)
  })
})

describe('tree helpers', () => {
  it('computes depth, paths and subtrees', () => {
    const t = tree()
    expect(folderDepth(t, 'archive')).toBe(3)
    expect(folderDepth([f('a', 'b'), f('b', 'a')], 'a')).toBe(0)
    expect(folderPath(t, 'archive')).toEqual(['projects', 'work'])
    expect(folderPathNames(t, 'archive')).toEqual(['WORK', 'PROJECTS', 'ARCHIVE'])
    const deep = [...t, f('old', 'archive', 0)]
    expect(folderPaths(deep, 'work')).toEqual(
      new Map([
        ['projects', 'PROJECTS'],
        ['archive', 'PROJECTS / ARCHIVE'],
        ['old', '… / ARCHIVE / OLD'],
        ['notes', 'NOTES'],
      ]),
    )
    expect(childFolders(t, 'work').map((x) => x.id)).toEqual(['projects', 'notes'])
  })

  it('filters items by folder, subfolders and the unfiled pseudo-folder', () => {
    const t = tree()
    const withSub = folderFilter(t, 'work', true)
    const alone = folderFilter(t, 'work', false)
    const unfiled = folderFilter(t, '__unfiled__', false)
    expect(['work', 'archive', 'home', null].map((x) => withSub(x))).toEqual([true, true, false, false])
    expect(['work', 'archive'].map((x) => alone(x))).toEqual([true, false])
    expect([null, '', 'ghost', 'work'].map((x) => unfiled(x))).toEqual([true, true, true, false])
  })

  it.each<[string, string | null | undefined, string | null]>([
    ['a folder of the tree', 'archive', 'archive'],
    ['a top-level folder', 'work', 'work'],
    ['a folder deleted elsewhere', 'ghost', null],
    ['no folder', null, null],
    ['no folder field', undefined, null],
    ['an empty id', '', null],
  ])('an item naming %s is filed in it or unfiled', (_name, folderId, filed) => {
    expect(filedFolderOf(tree())(folderId)).toBe(filed)
  })

  it('counts entries including subfolders', () => {
    const counts = folderTreeCounts(tree(), new Map([['archive', 2], ['work', 1], ['home', 5]]))
    expect(counts.get('work')).toBe(3)
    expect(counts.get('projects')).toBe(2)
    expect(counts.get('home')).toBe(5)
  })

  it('handles a 10,000-deep chain listed child first: parsed, counted and its loop cut once', () => {
    const n = 10_000
    const chain = Array.from({ length: n }, (_, i) => ({ id: `f${i}`, name: `F${i}`, parentId: i ? `f${i - 1}` : null, order: 0 })).reverse()
    const parsed = parseFolders(chain)
    expect(parsed.filter((f) => f.parentId === null).map((f) => f.id)).toEqual(['f0'])
    const counts = folderTreeCounts(parsed, new Map([['f9999', 1], ['f5000', 2]]))
    expect([counts.get('f0'), counts.get('f5000'), counts.get('f5001'), counts.get('f9999')]).toEqual([3, 3, 1, 1])
    expect([folderSubtree(parsed, 'f0').size, folderSubtree(parsed, 'f9990').size]).toEqual([n, 10])
    expect([canMoveFolder(parsed, 'f0', 'f9999'), canMoveFolder(parsed, 'f9999', 'f0'), canMoveFolder(parsed, 'f1', 'f0')]).toEqual([false, true, true])
    // Closing the chain into a loop lifts every folder on it.
    const looped = parseFolders([...chain.slice(0, -1), { id: 'f0', name: 'F0', parentId: 'f9999', order: 0 }])
    expect(looped.filter((f) => f.parentId !== null)).toEqual([])
    // Unrepaired loop data still counts each folder with what it reaches.
    const loop = [{ id: 'a', name: 'A', parentId: 'b', order: 0 }, { id: 'b', name: 'B', parentId: 'a', order: 0 }, { id: 'c', name: 'C', parentId: 'b', order: 0 }]
    expect(Object.fromEntries(folderTreeCounts(loop, new Map([['a', 1], ['b', 2], ['c', 4]])))).toEqual({ a: 7, b: 7, c: 4 })
  })
})

describe('moving and reordering', () => {
  it('refuses a move into the own subtree and always allows the top level', () => {
    const t = tree()
    expect(canMoveFolder(t, 'work', 'archive')).toBe(false)
    expect(canMoveFolder(t, 'work', 'work')).toBe(false)
    expect(canMoveFolder(t, 'archive', null)).toBe(true)
    expect(moveFolder(t, 'work', 'archive', NOW)).toBe(t)
    const moved = moveFolder(t, 'archive', 'home', NOW)
    expect(moved.find((x) => x.id === 'archive')).toEqual({ ...f('archive', 'home', 0), updatedAt: new Date(NOW).toISOString() })
  })

  it('creates folders last among siblings', () => {
    const made = createFolder(tree(), '  New ', 'work', NOW)!
    expect(made.created).toMatchObject({ name: 'New', parentId: 'work', order: 2 })
    expect(createFolder(tree(), '   ', null, NOW)).toBeNull()
    expect(createFolder([f('a', 'b'), f('b', 'a')], 'x', 'a', NOW)).toBeNull()
  })

  it('reorders among siblings, putting unlisted siblings back after their predecessor', () => {
    const t = [f('a', null, 0), f('b', null, 1), f('c', null, 2), f('d', null, 3)]
    const out = reorderFolder(t, 'd', null, ['d', 'a', 'c'], NOW)
    expect(childFolders(out, null).map((x) => x.id)).toEqual(['d', 'a', 'b', 'c'])
    // Only the moved folder gets a new time.
    expect(out.filter((x) => x.updatedAt).map((x) => x.id)).toEqual(['d'])
    expect(reorderFolder(t, 'a', null, ['a', 'b', 'c', 'd'], NOW)).toBe(t)
    expect(reorderFolder(t, 'a', null, ['a', 'a'], NOW)).toBe(t)
    expect(reorderFolder(t, 'a', null, ['a', 'zzz'], NOW)).toBe(t)
  })

  it('renumbers the old siblings when moving to another parent', () => {
    const t = [f('p', null, 0), f('q', null, 1), f('x', 'p', 0), f('y', 'p', 1), f('z', 'p', 2), f('k', 'q', 0)]
    const out = reorderFolder(t, 'x', 'q', ['x', 'k'], NOW)
    expect(childFolders(out, 'q').map((v) => [v.id, v.order])).toEqual([['x', 0], ['k', 1]])
    expect(childFolders(out, 'p').map((v) => [v.id, v.order])).toEqual([['y', 0], ['z', 1]])
  })
})

describe('deleting', () => {
  const empty = (folders: FolderRecord[]): FolderTree => ({ folders, deleted: [] })

  it('moves children to the parent when deleting a single folder', () => {
    const r = deleteFolder(empty(tree()), 'projects', false, NOW)
    expect(r.removed).toEqual(['projects'])
    expect(r.reparentTo).toBe('work')
    expect(r.folders.find((x) => x.id === 'archive')!.parentId).toBe('work')
    expect(r.deleted).toEqual([{ id: 'projects', deletedAt: new Date(NOW).toISOString() }])
  })

  it('leaves one tombstone per folder of a deleted subtree, replacing older ones', () => {
    const start: FolderTree = { folders: tree(), deleted: [{ id: 'archive', deletedAt: T1 }] }
    const r = deleteFolder(start, 'work', true, NOW)
    expect(r.folders.map((x) => x.id)).toEqual(['home'])
    expect(r.deleted.map((t) => t.id).sort()).toEqual(['archive', 'notes', 'projects', 'work'])
    expect(r.deleted.every((t) => t.deletedAt === new Date(NOW).toISOString())).toBe(true)
  })

  it('removes empty candidates repeatedly, never kept ones or ones with children', () => {
    const r = removeEmptyFolders(empty(tree()), ['archive', 'projects', 'home', 'work'], ['home'], NOW)
    // archive goes first, then projects is empty; work still holds notes.
    expect(r.removed).toEqual(['archive', 'projects'])
    expect(r.folders.map((x) => x.id).sort()).toEqual(['home', 'notes', 'work'])
  })

  it('keeps tombstones 180 days, newest first, one per id', () => {
    const out = parseFolderTombstones(
      [
        { id: 'a', deletedAt: '2026-05-30T00:00:00.000Z' },
        { id: 'a', deletedAt: '2026-05-31T00:00:00.000Z' },
        { id: 'old', deletedAt: '2025-11-01T00:00:00.000Z' },
        { id: 'b', deletedAt: '2026-05-31T12:00:00.000Z' },
        { id: 'bad', deletedAt: 'never' },
      ],
      NOW,
    )
    expect(out).toEqual([
      { id: 'b', deletedAt: '2026-05-31T12:00:00.000Z' },
      { id: 'a', deletedAt: '2026-05-31T00:00:00.000Z' },
    ])
  })
})

describe('mergeFolders', () => {
  const base = () => tree()
  type Case = [string, FolderTree, FolderTree, 'local' | 'remote', (r: FolderTree) => void]
  const cases: Case[] = [
    [
      'renamed on one side and deleted on the other stays deleted',
      { folders: base().map((x) => (x.id === 'home' ? { ...x, name: 'House', updatedAt: T2 } : x)), deleted: [] },
      { folders: base().filter((x) => x.id !== 'home'), deleted: [{ id: 'home', deletedAt: T1 }] },
      'local',
      (r) => {
        expect(r.folders.some((x) => x.id === 'home')).toBe(false)
        expect(r.deleted).toEqual([{ id: 'home', deletedAt: T1 }])
      },
    ],
    [
      'a moved folder keeps its children',
      { folders: base().map((x) => (x.id === 'projects' ? { ...x, parentId: 'home', updatedAt: T2 } : x)), deleted: [] },
      { folders: base(), deleted: [] },
      'remote',
      (r) => {
        const byId = new Map(r.folders.map((x) => [x.id, x]))
        expect(byId.get('projects')!.parentId).toBe('home')
        expect(byId.get('archive')!.parentId).toBe('projects')
        expect(folderPathNames(r.folders, 'archive')).toEqual(['HOME', 'PROJECTS', 'ARCHIVE'])
      },
    ],
    [
      'the later rename wins, compared as instants',
      { folders: [f('a', null, 0, 'Local', '2026-05-01T12:00:00+02:00')], deleted: [] },
      { folders: [f('a', null, 0, 'Remote', '2026-05-01T11:00:00Z')], deleted: [] },
      'local',
      (r) => expect(r.folders[0].name).toBe('Remote'),
    ],
    [
      'without times the preferred side wins',
      { folders: [f('a', null, 0, 'Local')], deleted: [] },
      { folders: [f('a', null, 0, 'Remote')], deleted: [] },
      'local',
      (r) => expect(r.folders[0].name).toBe('Local'),
    ],
    [
      'a timed copy beats an untimed one',
      { folders: [f('a', null, 0, 'Local')], deleted: [] },
      { folders: [f('a', null, 0, 'Remote', T1)], deleted: [] },
      'local',
      (r) => expect(r.folders[0].name).toBe('Remote'),
    ],
    [
      'crossed moves that would loop are repaired',
      { folders: [f('a', 'b', 0, 'A', T2), f('b', null, 0, 'B')], deleted: [] },
      { folders: [f('a', null, 0, 'A'), f('b', 'a', 0, 'B', T2)], deleted: [] },
      'local',
      (r) => expect(r.folders.map((x) => x.parentId)).toEqual([null, null]),
    ],
    [
      'folders only one side has are kept; later tombstone time wins',
      { folders: [f('l')], deleted: [{ id: 'z', deletedAt: T2 }] },
      { folders: [f('r')], deleted: [{ id: 'z', deletedAt: T1 }] },
      'remote',
      (r) => {
        expect(r.folders.map((x) => x.id).sort()).toEqual(['l', 'r'])
        expect(r.deleted).toEqual([{ id: 'z', deletedAt: T2 }])
      },
    ],
  ]
  it.each(cases)('%s', (_n, local, remote, preferred, check) => {
    check(mergeFolders(local, remote, preferred, NOW))
    // The outcome of a tombstone does not depend on which side holds it.
    if (preferred === 'local') check(mergeFolders(remote, local, 'remote', NOW))
  })
})

describe('import and restore', () => {
  it('imports under a parent, reusing a sibling of the same name', () => {
    const t = tree()
    const r = importFolders(
      t,
      [
        { id: 'i2', name: 'Child', parentId: 'i1' },
        { id: 'i1', name: 'notes', parentId: null },
        { id: 'i3', name: 'Fresh', parentId: null },
      ],
      undefined,
      'work',
      NOW,
    )
    expect(r.idMap.get('i1')).toBe('notes')
    expect(r.created.map((x) => [x.name, x.parentId])).toEqual([
      ['Fresh', 'work'],
      ['Child', 'notes'],
    ])
  })

  it('adds missing folders from a backup but not tombstoned ones', () => {
    const r = addMissingFolders(
      { folders: [f('a')], deleted: [{ id: 'dead', deletedAt: T1 }] },
      [f('a', null, 0, 'Other'), f('dead'), f('new', 'a')],
    )
    expect(r.added).toEqual(['new'])
    expect(r.skipped).toEqual(['dead'])
    expect(r.tree.folders.map((x) => [x.id, x.name, x.parentId])).toEqual([
      ['a', 'A', null],
      ['new', 'NEW', 'a'],
    ])
  })

  it('renames only when the cleaned name changes', () => {
    const t = tree()
    expect(renameFolder(t, 'home', ' HOME ', NOW)).toBe(t)
    expect(renameFolder(t, 'home', '', NOW)).toBe(t)
    expect(renameFolder(t, 'home', 'House', NOW).find((x) => x.id === 'home')!.name).toBe('House')
  })
})
