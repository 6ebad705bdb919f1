// The look model: where an item's colour comes from, folder recolouring, and
// how looks written on several devices converge.
import { describe, expect, it } from 'vitest'
import type { FolderRecord } from '@/store/folders'
import {
  applyNoteColorMode, colorSource, itemTint, lookOf, mergeItemStyles, noteColorMode, noteTintVars, restoreLook, seedLookIcons, setFolderColor,
  setItemLook, type ItemStyles,
} from './itemLooks'

const at = (hhmm: string) => `2026-04-01T${hhmm}:00.000Z`
const reg = (v: string | null, time = at('09:00')) => ({ v, at: time })
const folder = (id: string, parentId: string | null = null): FolderRecord => ({ id, name: id, parentId, order: 0 })

describe('colorSource', () => {
  const styles: ItemStyles = {
    't:a': { color: reg('green') },
    't:b': { color: reg('blue') },
    'f:f': { color: reg('red') },
    'n:own-none': { color: reg('none') },
    'n:own-teal': { color: reg('teal') },
  }
  const folders = [folder('f'), folder('g', 'f')]
  const note = (id: string, tags: string[], folderId: string | null = 'f') => ({ id, tags, folderId })

  it.each([
    ['tag order a, b picks the colour of a', note('x', ['b', 'a']), {}, 'green'],
    ['a "b" filter picks the colour of b', note('x', ['b', 'a']), { tagFilter: 'b' }, 'blue'],
    ['the shown folder comes before the first tag', note('x', ['a'], 'g'), { folderFilter: 'f' }, 'red'],
    ['without tags the own folder colours it', note('x', []), {}, 'red'],
    ['an own "none" shows nothing though the folder is coloured', note('own-none', []), {}, null],
    ['an own colour wins over every tag', note('own-teal', ['a']), { tagFilter: 'a' }, 'teal'],
    ['with tinting off only an own colour shows', note('x', ['a']), { tintNotes: false }, null],
  ] as const)('%s', (_name, item, extra, want) => {
    const source = colorSource(item, { styles, folders, tintNotes: true, ...extra })
    expect(source?.color ?? null).toBe(want)
  })
})

describe('setFolderColor', () => {
  const folders = [folder('top'), folder('s1', 'top'), folder('s2', 'top'), folder('s3', 's1')]
  const colored = (top: string, subs: string): ItemStyles => ({
    'f:top': { color: reg(top) },
    'f:s1': { color: reg(subs) },
    'f:s2': { color: reg(subs) },
    'f:s3': { color: reg(subs) },
  })

  it.each([
    ['a green folder with blue subfolders: only the folder turns red', colored('green', 'blue'), ['red', 'blue', 'blue', 'blue']],
    ['a green folder with green subfolders: all four turn red', colored('green', 'green'), ['red', 'red', 'red', 'red']],
  ])('%s', (_name, styles, want) => {
    const out = setFolderColor(styles, 'top', folders, 'red', Date.parse(at('10:00')))
    expect(['top', 's1', 's2', 's3'].map((id) => out[`f:${id}`].color.v)).toEqual(want)
  })
})

describe('converging looks', () => {
  it('a look set at 10:00 and another at 10:05 converge on 10:05 whichever side merges', () => {
    const a = setItemLook({}, 't:x', { icon: 'star' }, at('10:00'))
    const b = setItemLook({}, 't:x', { icon: 'leaf' }, at('10:05'))
    expect(lookOf(mergeItemStyles(a, b, []), 't:x').icon).toBe('leaf')
    expect(lookOf(mergeItemStyles(b, a, []), 't:x').icon).toBe('leaf')
  })

  it('an epoch seed never wins over a choice, and seeds only where nothing is set', () => {
    const chosen = setItemLook({}, 'f:1', { icon: 'leaf' }, at('08:00'))
    const seeded = seedLookIcons({}, new Map([['f:1', 'folder']]))
    expect(lookOf(mergeItemStyles(seeded, chosen, []), 'f:1').icon).toBe('leaf')
    expect(seedLookIcons(chosen, new Map([['f:1', 'folder']]))).toEqual(chosen)
  })

  it('a cancelled pick stays cancelled after merging with a device that synchronised the pick', () => {
    const opening = setItemLook({}, 'n:1', { icon: 'star' }, at('09:00'))
    const seen = lookOf(opening, 'n:1')
    const picked = setItemLook(opening, 'n:1', { icon: 'leaf', color: 'red' }, at('09:01'))
    const otherDevice = structuredClone(picked)
    const cancelled = restoreLook(picked, 'n:1', seen, Date.parse(at('09:02')))
    expect(lookOf(cancelled, 'n:1')).toEqual({ icon: 'star', color: null })
    expect(lookOf(mergeItemStyles(cancelled, otherDevice, []), 'n:1')).toEqual({ icon: 'star', color: null })
    expect(lookOf(mergeItemStyles(otherDevice, cancelled, []), 'n:1')).toEqual({ icon: 'star', color: null })
  })

  it('an unchanged value writes nothing', () => {
    const s = setItemLook({}, 't:x', { icon: 'star' }, at('10:00'))
    expect(setItemLook(s, 't:x', { icon: 'star' })).toBe(s)
  })

  it('merging leaves out the looks of deleted folders', () => {
    const s: ItemStyles = { 'f:gone': { icon: reg('leaf') }, 'f:kept': { icon: reg('star') } }
    expect(Object.keys(mergeItemStyles(s, {}, ['gone']))).toEqual(['f:kept'])
  })
})

describe('itemTint and noteTintVars', () => {
  it.each([
    ['an own colour always tints the background', { color: 'red', from: 'own' as const }, 'accent', { '--ml-note-tint': 'var(--ml-label-red-tint)', '--ml-note-ink': 'var(--ml-label-red-ink)' }],
    ['an inherited colour in the accent style colours the icon only', { color: 'blue', from: 'tag' as const }, 'accent', { '--ml-note-ink': 'var(--ml-label-blue-ink)' }],
    ['an inherited colour in the background style tints', { color: 'blue', from: 'folder' as const }, 'background', { '--ml-note-tint': 'var(--ml-label-blue-tint)', '--ml-note-ink': 'var(--ml-label-blue-ink)' }],
    ['no source, no variables', null, 'background', {}],
  ] as const)('%s', (_name, source, style, want) => {
    expect(noteTintVars(itemTint(source, style))).toEqual(want)
  })

  it('the note colour modes map onto tintNotes and the style', () => {
    const s = { tintNotes: true, noteColorStyle: 'accent' as const }
    expect(noteColorMode(s)).toBe('accent')
    expect(applyNoteColorMode(s, 'off')).toEqual({ tintNotes: false, noteColorStyle: 'accent' })
    expect(applyNoteColorMode({ tintNotes: false, noteColorStyle: 'accent' }, 'background')).toEqual({ tintNotes: true, noteColorStyle: 'background' })
  })
})
