import { describe, expect, it } from 'vitest'
import { barLayoutOf, FORMAT_BAR, FORMAT_ITEMS, mergeBarRegisters, sanitizeBarRegisters, setBarLayout, type BarLayout, type BarList } from './formatBar'

const model = FORMAT_BAR
const stock = model.stock()
const without = (list: string[], ...keys: string[]) => list.filter((k) => !keys.includes(k))
const all = FORMAT_ITEMS.map((i) => i.key)

describe('the stock layout', () => {
  it('puts every item into its home list once, the menu grouped', () => {
    const listed = [...stock.bar, ...stock.end, ...stock.menu, ...stock.attachMenu, ...stock.hidden]
    expect(listed.sort()).toEqual([...all].sort())
    expect(stock.bar.slice(0, 4)).toEqual(['bold', 'italic', 'underline', 'heading'])
    expect(stock.end).toEqual(['attachMenu', 'customize', 'markdownView'])
    expect(stock.attachMenu).toEqual(['image', 'attach', 'audio'])
    expect(stock.menu.slice(-2)).toEqual(['spoiler', 'footnote'])
    expect(model.isStock(model.resolve(stock))).toBe(true)
  })
})

describe('resolving a stored layout', () => {
  it.each<[string, unknown, (l: BarLayout) => void]>([
    ['not an object', 'bold', (l) => expect(model.isStock(l)).toBe(true)],
    ['an array', [], (l) => expect(model.isStock(l)).toBe(true)],
    [
      'a duplicate key keeps its first place',
      { ...stock, bar: without(stock.bar, 'bold'), hidden: [...stock.hidden, 'bold'], end: ['bold', ...stock.end] },
      (l) => {
        expect(l.end[0]).toBe('bold')
        expect(l.hidden).not.toContain('bold')
      },
    ],
    [
      'an unknown key and a non-string are dropped',
      { ...stock, bar: ['sparkles', 7, ...stock.bar] },
      (l) => expect(l.bar).toEqual(stock.bar),
    ],
    [
      'an older layout without "footnote" shows it at the end of Notation',
      { ...stock, menu: without(stock.menu, 'footnote') },
      (l) => expect(l).toEqual(stock),
    ],
    [
      'a missing item goes after the last item before it in stock order',
      { ...stock, bar: without(stock.bar, 'italic', 'underline').reverse() },
      (l) => {
        const bar = without(stock.bar, 'italic', 'underline').reverse()
        // bold now stands last; italic and underline follow it.
        expect(l.bar).toEqual([...bar, 'italic', 'underline'])
      },
    ],
    [
      'a missing menu item with nothing of its group before it opens its group',
      { ...stock, menu: without(stock.menu, 'table') },
      (l) => expect(l.menu[0]).toBe('table'),
    ],
    [
      'an item that may not live in the menu moves to the end cluster',
      { ...stock, bar: without(stock.bar, 'heading'), menu: ['heading', ...stock.menu] },
      (l) => {
        expect(l.end.at(-1)).toBe('heading')
        expect(l.menu).not.toContain('heading')
      },
    ],
    [
      'an item that may not live in the attach menu moves to the end cluster',
      { ...stock, bar: without(stock.bar, 'bold'), attachMenu: ['bold', ...stock.attachMenu] },
      (l) => expect(l.end.at(-1)).toBe('bold'),
    ],
    [
      '"customize" alone on the bar, the rest hidden, is the stock layout',
      { bar: ['customize'], end: [], menu: [], attachMenu: [], hidden: without(all, 'customize') },
      (l) => expect(l).toEqual(stock),
    ],
    [
      'the menu is re-sorted by group, stable within groups',
      { ...stock, menu: ['footnote', 'quote', 'hr', 'table', ...without(stock.menu, 'footnote', 'quote', 'hr', 'table')] },
      (l) => {
        expect(l.menu.slice(0, 2)).toEqual(['hr', 'table'])
        expect(l.menu.indexOf('quote')).toBeLessThan(l.menu.indexOf('codeblock'))
        expect(l.menu.indexOf('footnote')).toBe(l.menu.indexOf('inlinecode') - 1)
      },
    ],
  ])('%s', (_, stored, check) => {
    const l = model.resolve(stored)
    check(l)
    const listed = [...l.bar, ...l.end, ...l.menu, ...l.attachMenu, ...l.hidden]
    expect(listed.sort()).toEqual([...all].sort())
  })
})

describe('moving items', () => {
  it.each<[string, BarLayout, string, BarList, string | null, string | null]>([
    ['heading into the menu', stock, 'heading', 'menu', null, 'menuNotAllowed'],
    ['bold into the attach menu', stock, 'bold', 'attachMenu', null, 'attachNotAllowed'],
    ['audio into the menu', stock, 'audio', 'menu', null, 'menuNotAllowed'],
    ['bold into the menu', stock, 'bold', 'menu', null, null],
    ['image to the bar', stock, 'image', 'bar', null, null],
  ])('%s', (_, layout, key, target, before, refusal) => {
    expect(model.refusalFor(layout, key, target)).toBe(refusal)
    const next = model.placeItem(layout, key, target, before)
    if (refusal) expect(next).toBe(layout)
    else expect(next[target]).toContain(key)
  })

  it('hiding the last real button is refused; a non-real one may stay', () => {
    const lone: BarLayout = { ...stock, bar: ['bold', 'separator1'], hidden: [...stock.hidden.filter((k) => k !== 'separator1'), ...without(stock.bar, 'bold')] }
    const layout = model.resolve(lone)
    expect(model.refusalFor(layout, 'bold', 'hidden')).toBe('lastOnBar')
    expect(model.refusalFor(layout, 'bold', 'menu')).toBe('lastOnBar')
    expect(model.refusalFor(layout, 'bold', 'end')).toBeNull()
    expect(model.refusalFor(layout, 'customize', 'hidden')).toBeNull()
    expect(model.placeItem(layout, 'bold', 'hidden', null)).toBe(layout)
  })

  it('places before an item, in the menu only before one of its own group', () => {
    const a = model.placeItem(stock, 'bold', 'bar', 'heading')
    expect(a.bar.slice(0, 3)).toEqual(['italic', 'underline', 'bold'])
    const b = model.placeItem(stock, 'strike', 'menu', 'quote')
    // "quote" is in Blocks: strike goes after the last item of its group (format, which leads the menu).
    expect(b.menu[0]).toBe('strike')
    const c = model.placeItem(stock, 'footnote', 'menu', 'math')
    expect(c.menu.indexOf('footnote')).toBe(c.menu.indexOf('math') - 1)
  })

  it('stepping past the end of the bar enters the end cluster, and back', () => {
    const last = stock.bar.at(-1)!
    const out = model.stepItem(stock, last, 1)
    expect(out.end[0]).toBe(last)
    expect(out.bar).not.toContain(last)
    const back = model.stepItem(out, last, -1)
    expect(back).toEqual(stock)
    expect(model.canStep(stock, 'bold', -1)).toBe(false)
    expect(model.canStep(stock, 'markdownView', 1)).toBe(false)
  })

  it('menu steps never cross groups and hidden items do not step', () => {
    const firstBlock = stock.menu.find((k) => model.item(k)!.group === 'blocks')!
    expect(model.canStep(stock, firstBlock, -1)).toBe(false)
    expect(model.stepItem(stock, 'hr', -1).menu.slice(0, 2)).toEqual(['hr', 'table'])
    expect(model.canStep(stock, 'copyAsPlain', 1)).toBe(false)
  })
})

describe('storing the layout', () => {
  const AT = '2026-01-01T00:00:00.000Z'

  it('stores the JSON, then null when arranged back to stock', () => {
    const moved = model.placeItem(stock, 'bold', 'hidden', null)
    const once = setBarLayout({}, moved, 'layout', model, Date.parse(AT))
    expect(once.layout.at).toBe(AT)
    expect(barLayoutOf(once)).toEqual(moved)
    const back = setBarLayout(once, model.placeItem(moved, 'bold', 'bar', 'italic'), 'layout', model, Date.parse(AT))
    expect(back.layout).toEqual({ v: null, at: '2026-01-01T00:00:00.001Z' })
    expect(setBarLayout(back, stock)).toBe(back)
    expect(setBarLayout({}, stock)).toEqual({})
  })

  it('reads only string lists', () => {
    expect(barLayoutOf({ layout: { v: '{"bar":["bold",3],"end":"x"}', at: AT } })).toEqual({ bar: ['bold'] })
    expect(barLayoutOf({ layout: { v: 'not json', at: AT } })).toBeNull()
    expect(barLayoutOf({ drawing: { v: '{"bar":[]}', at: AT } }, 'drawing')).toEqual({ bar: [] })
  })

  it('cleans and merges registers by the format-bar rule', () => {
    const now = Date.parse(AT)
    expect(sanitizeBarRegisters({ layout: { v: 'a', at: AT }, other: { v: 'b', at: AT }, drawing: { v: 'x'.repeat(4097), at: AT } }, now)).toEqual({
      layout: { v: 'a', at: AT },
    })
    const later = '2026-01-02T00:00:00.000Z'
    expect(mergeBarRegisters({ layout: { v: 'a', at: later } }, { layout: { v: 'b', at: AT }, drawing: { v: 'd', at: AT }, x: { v: 'y', at: AT } }, now)).toEqual({
      drawing: { v: 'd', at: AT },
      layout: { v: 'a', at: later },
    })
  })
})
