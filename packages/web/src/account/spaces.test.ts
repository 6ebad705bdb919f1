// @vitest-environment jsdom
// The spaces readers: a folder's inherited space, items by space, the active space.
import { describe, expect, it, vi } from 'vitest'
import type { FolderRecord } from '@/store/folders'
import { defaultSettings, type ItemStyles } from '@/store/userSettingsShape'
import { foldersInSpace, inSpace, moveFoldersToSpace, setFolderSpace, setTagLookAndFavorite, spaceOfFolders, topFoldersInSpace } from './spaces'

const folder = (id: string, parentId: string | null = null, order = 0): FolderRecord => ({ id, name: id, parentId, order })
const work = (...ids: string[]): ItemStyles => Object.fromEntries(ids.map((id) => [`f:${id}`, { space: { v: 'work', at: '2026-01-01T00:00:00.000Z' } }]))

describe('spaceOfFolders', () => {
  it('gives nested folders the space of their top-level folder, however deep', () => {
    const chain = [folder('w'), ...Array.from({ length: 40 }, (_, i) => folder(`d${i}`, i === 0 ? 'w' : `d${i - 1}`))]
    const map = spaceOfFolders(chain, work('w'))
    expect(map.get('d39')).toBe('work')
    expect(map.get('d0')).toBe('work')
  })

  it.each([
    ['a subfolder of a work folder is work without its own register', [folder('w'), folder('s', 'w')], work('w'), { w: 'work', s: 'work' }],
    ['moving the parent back to personal moves the subfolder', [folder('w'), folder('s', 'w')], {}, { w: 'personal', s: 'personal' }],
    ['a nested register does not count', [folder('p'), folder('s', 'p')], work('s'), { p: 'personal', s: 'personal' }],
    ['a parent loop reads personal', [folder('a', 'b'), folder('b', 'a')], work('a', 'b'), { a: 'personal', b: 'personal' }],
    ['a missing parent makes the folder top-level', [folder('o', 'gone')], work('o'), { o: 'work' }],
    ['another register value is personal', [folder('x')], { 'f:x': { space: { v: 'team', at: '2026-01-01T00:00:00.000Z' } } }, { x: 'personal' }],
  ])('%s', (_name, folders, looks, want) => {
    expect(Object.fromEntries(spaceOfFolders(folders, looks as ItemStyles))).toEqual(want)
  })
})

describe('items and folders by space', () => {
  const folders = [folder('w2', null, 2), folder('w1', null, 1), folder('ws', 'w2', 0), folder('p', null, 0)]
  const map = spaceOfFolders(folders, work('w1', 'w2'))

  it.each([
    ['no folder', null, { personal: true, work: false, all: true }],
    ['work subfolder', 'ws', { personal: false, work: true, all: true }],
    ['personal folder', 'p', { personal: true, work: false, all: true }],
  ])('an item in %s', (_name, folderId, want) => {
    expect({ personal: inSpace({ folderId }, 'personal', map), work: inSpace({ folderId }, 'work', map), all: inSpace({ folderId }, 'all', map) }).toEqual(want)
  })

  it('lists the folders of a space and its first top-level folder by order', () => {
    expect(foldersInSpace(folders, map, 'work').map((f) => f.id)).toEqual(['w2', 'w1', 'ws'])
    expect(topFoldersInSpace(folders, map, 'work')).toBe('w1')
    expect(topFoldersInSpace(folders, map, 'personal')).toBe('p')
    expect(topFoldersInSpace([folder('p')], spaceOfFolders([folder('p')], {}), 'work')).toBeNull()
  })
})

describe('the active space', () => {
  it.each([
    ['team', 'personal'], ['work', 'work'], ['all', 'all'], [null, 'personal'],
  ])('a stored %j reads as %s, once at start', async (stored, want) => {
    vi.resetModules()
    localStorage.clear()
    if (stored) localStorage.setItem('marrowleaf.ui.activeSpace', stored)
    const spaces = await import('./spaces')
    expect(spaces.activeSpace()).toBe(want)
    localStorage.setItem('marrowleaf.ui.activeSpace', 'work')
    expect(spaces.activeSpace()).toBe(want)
    spaces.setActiveSpace('all')
    expect(spaces.activeSpace()).toBe('all')
    expect(localStorage.getItem('marrowleaf.ui.activeSpace')).toBe('all')
  })
})

describe('spaces across folder changes', () => {
  const T = Date.parse('2026-03-01T10:00:00.000Z')
  const tree = [folder('w'), folder('s', 'w'), folder('p')]

  it.each([
    ['a folder nested in work moved to the top stays work', (fs: FolderRecord[]) => fs.map((f) => (f.id === 's' ? { ...f, parentId: null } : f)), 'personal', { s: 'work' }],
    ['a new top folder created under "all" is personal', (fs: FolderRecord[]) => [...fs, folder('n')], 'personal', { n: 'personal' }],
    ['a new top folder created in work is work', (fs: FolderRecord[]) => [...fs, folder('n')], 'work', { n: 'work' }],
    ['a new subfolder of a work folder is work', (fs: FolderRecord[]) => [...fs, folder('n', 'w')], 'personal', { n: 'work' }],
  ] as const)('%s', (_name, change, target, want) => {
    const looks = work('w')
    const after = change(tree)
    const placed = after.filter((f) => !tree.some((b) => b.id === f.id && b.parentId === f.parentId))
    const next = moveFoldersToSpace(tree, placed, looks, target, looks, T)
    const map = spaceOfFolders(after, next)
    for (const [id, space] of Object.entries(want)) expect(map.get(id)).toBe(space)
  })

  it('writes a space only when it changes', () => {
    const looks = work('w')
    expect(setFolderSpace(looks, 'p', 'personal')).toBe(looks)
    expect(setFolderSpace(looks, 'w', 'work')).toBe(looks)
    const personal = setFolderSpace(looks, 'w', 'personal', T)
    expect(personal['f:w'].space).toEqual({ v: null, at: new Date(T).toISOString() })
    expect(spaceOfFolders(tree, personal).get('s')).toBe('personal')
  })
})

describe('setTagLookAndFavorite', () => {
  const base = { ...defaultSettings(), favoriteTags: ['Work'], itemStyles: { 't:Work': { color: { v: 'red', at: '2026-01-01T00:00:00.000Z' } } } as ItemStyles }

  it.each([
    ['a renamed favourite passes on its mark and look', 'Home', false, ['Home'], 'red', null],
    ['renamed while the other space keeps the old tag, both stay', 'Home', true, ['Work', 'Home'], 'red', 'red'],
    ['a deleted favourite stops being one', null, false, [], null, 'red'],
    ['a deleted favourite the other space still carries stays one', null, true, ['Work'], null, 'red'],
  ] as const)('%s', (_name, next, keepOld, favorites, newColor, oldColor) => {
    const out = setTagLookAndFavorite(base, 'Work', next, keepOld, Date.parse('2026-02-01T00:00:00.000Z'))
    expect(out.favoriteTags).toEqual(favorites)
    if (next) expect(out.itemStyles[`t:${next}`]?.color?.v ?? null).toBe(newColor)
    expect(out.itemStyles['t:Work']?.color?.v ?? null).toBe(oldColor)
  })
})
