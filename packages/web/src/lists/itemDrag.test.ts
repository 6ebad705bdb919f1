// @vitest-environment jsdom
// The row drag-data codec, and the ids a page keeps for its own drag only.
import { afterEach, describe, expect, it } from 'vitest'
import { linkKey, outgoingLinks } from '@/store/noteLinks'
import { ITEM_DRAG_TYPE, decodeItemIds, encodeItemIds, endItemDrag, isItemDrag, readItemDrag, setItemDragImage, writeItemDrag } from './itemDrag'

/** A drag's data as a browser hands it over; `lost` drops the custom type as WebKitGTK may. */
function transfer(entries: Record<string, string> = {}, lost = false): DataTransfer {
  const store = new Map(Object.entries(entries))
  return {
    get types() {
      return [...store.keys()].filter((t) => !lost || t !== ITEM_DRAG_TYPE)
    },
    getData: (t: string) => (lost && t === ITEM_DRAG_TYPE ? '' : (store.get(t) ?? '')),
    setData: (t: string, v: string) => void store.set(t, v),
    effectAllowed: 'none',
    dropEffect: 'none',
  } as unknown as DataTransfer
}

afterEach(() => endItemDrag())

describe('decodeItemIds', () => {
  it.each([
    ['an array of ids, repeats once', '["a","b","a"]', ['a', 'b']],
    ['empty', '', []],
    ['not JSON', '["a"', []],
    ['an object', '{"0":"a","length":1}', []],
    ['a prototype key', '{"__proto__":["a"]}', []],
    ['a number among ids', '["a",1]', []],
    ['an empty id among ids', '["a",""]', []],
    ['a nested array', '[["a"]]', []],
    ['a bare string', '"a"', []],
    ['null', 'null', []],
  ])('%s', (_name, data, want) => {
    expect(decodeItemIds(data)).toEqual(want)
  })

  it('encodes unique non-empty ids', () => {
    expect(decodeItemIds(encodeItemIds(['x', '', 'y', 'x']))).toEqual(['x', 'y'])
  })
})

describe('the page copy of a drag', () => {
  it('stands in for a custom type lost on the way during that drag', () => {
    writeItemDrag(transfer(), ['n1', 'n2'], ['One'])
    const lost = transfer({ 'text/plain': '[[One]]' }, true)
    expect([isItemDrag(lost), readItemDrag(lost)]).toEqual([true, ['n1', 'n2']])
  })

  it('ends with the drag even when no drop target saw it, so an outside drag carries nothing', () => {
    writeItemDrag(transfer(), ['n1'])
    // Cancelled over the editor, or dropped outside the window.
    document.body.dispatchEvent(new Event('dragend', { bubbles: true }))
    const outside = transfer({ 'text/plain': 'hello' })
    expect([isItemDrag(outside), readItemDrag(outside)]).toEqual([false, []])
    // A forged custom type names only what it names.
    const forged = transfer({ [ITEM_DRAG_TYPE]: '["ghost"]' })
    expect([isItemDrag(forged), readItemDrag(forged)]).toEqual([true, ['ghost']])
  })
})

describe('the drag image', () => {
  it('shows the first title and "+n" for the other rows, then goes away', async () => {
    let image: Element | null = null
    const data = { setDragImage: (el: Element) => void (image = el) } as unknown as DataTransfer
    setItemDragImage(data, 'Plan', 3)
    expect((image as Element | null)?.textContent).toBe('Plan+3')
    setItemDragImage(data, 'Solo', 0)
    expect((image as Element | null)?.textContent).toBe('Solo')
    await new Promise((r) => setTimeout(r, 0))
    expect(document.querySelectorAll('[data-drag-image]')).toHaveLength(0)
  })
})

describe('the note links of a row drag', () => {
  it.each([
    ['a closing pair', 'Plans ]] 2027', 'Plans 2027'],
    ['a label bar', 'Cats | dogs', 'Cats dogs'],
    ['a line break', 'First line\nsecond line', 'First line second line'],
    ['brackets all round', '[[Inner]]', 'Inner'],
    ['a backslash', 'C:\\temp', 'C:\\temp'],
  ])('%s: one line that links to the title', (_name, title, target) => {
    const data = transfer()
    writeItemDrag(data, ['n1', 'n2'], [title, 'Other'])
    const text = data.getData('text/plain')
    expect(text.split('\n')).toHaveLength(2)
    expect(outgoingLinks(text)).toEqual([target, 'Other'])
    expect(linkKey(outgoingLinks(text)[0])).toBe(linkKey(title))
  })
})
