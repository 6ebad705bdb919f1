// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import type { Node as PmNode } from '@tiptap/pm/model'
import type { EditorView } from '@tiptap/pm/view'
import { PictureView } from './pictureView'

const PICTURE = 'data:image/gif;base64,R0lGODlhAQABAAAAACw='

/** A picture node and a view that records what it is asked to write. */
function mount(editable: boolean, attrs: Record<string, unknown> = {}) {
  const writes: string[] = []
  const node = { type: 'image', nodeSize: 1, attrs: { src: PICTURE, alt: 'a', title: null, width: 100, textAlign: null, link: null, ...attrs } } as unknown as PmNode
  const tr = {
    setNodeMarkup: (_pos: number, _type: unknown, a: Record<string, unknown>) => (writes.push(`attrs width=${a.width}`), tr),
    delete: (from: number, to: number) => (writes.push(`delete ${from}..${to}`), tr),
  }
  const view = { editable, state: { tr }, dispatch: () => {} } as unknown as EditorView
  const picture = new PictureView(node, view, () => 0)
  document.body.append(picture.dom)
  const q = <T extends Element>(sel: string) => picture.dom.querySelector<T>(sel)!
  return { picture, writes, q }
}

describe('PictureView in a read-only editor', () => {
  it.each<[string, (q: ReturnType<typeof mount>['q']) => void]>([
    ['a size button', (q) => q<HTMLButtonElement>('.ml-picture-size[data-width="50"]').click()],
    [
      'the width field',
      (q) => {
        const field = q<HTMLInputElement>('.ml-picture-width')
        field.value = '40'
        field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
      },
    ],
    [
      'delete, confirmed',
      (q) => {
        q<HTMLButtonElement>('.ml-picture-delete').click()
        q<HTMLButtonElement>('.ml-picture-delete').click()
      },
    ],
    ['the resize handle', (q) => q('.ml-picture-handle').dispatchEvent(new Event('pointerdown'))],
  ])('%s writes nothing', (_name, act) => {
    const { picture, writes, q } = mount(false)
    act(q)
    window.dispatchEvent(new Event('pointerup'))
    expect(writes).toEqual([])
    picture.destroy()
  })

  it('the same delete in an editable editor removes the picture', () => {
    const { picture, writes, q } = mount(true)
    q<HTMLButtonElement>('.ml-picture-delete').click()
    expect(writes).toEqual([])
    q<HTMLButtonElement>('.ml-picture-delete').click()
    expect(writes).toEqual(['delete 0..1'])
    picture.destroy()
  })
})

describe('PictureView width field', () => {
  it.each<[string, string, string[], string]>([
    ['a width in range', '40', ['attrs width=40'], '40'],
    ['a fraction, rounded', '50.6', ['attrs width=51'], '51'],
    ['below the least', '-1e9', ['attrs width=10'], '10'],
    ['above the most', '1e400', [], '100'],
    ['no number', 'abc', [], '100'],
    ['nothing', '', [], '100'],
    ['the width it has', '100', [], '100'],
  ])('%s (%s)', (_name, value, writes, shown) => {
    const m = mount(true)
    const field = m.q<HTMLInputElement>('.ml-picture-width')
    field.value = value
    field.dispatchEvent(new Event('blur'))
    expect(m.writes).toEqual(writes)
    if (!writes.length) expect(field.value).toBe(shown)
    m.picture.destroy()
  })

  it.each<[string, unknown]>([
    ['no number', Number.NaN],
    ['a string', 'abc'],
  ])('a node whose width is %s shows the full width', (_name, width) => {
    const { picture, q } = mount(true, { width })
    expect(q<HTMLInputElement>('.ml-picture-width').value).toBe('100')
    expect(q<HTMLElement>('.ml-picture-frame').style.width).toBe('100%')
    picture.destroy()
  })
})

describe('PictureView selection', () => {
  it.each([true, false])('is marked as the selected node and unmarked again (editable: %s)', (editable) => {
    const { picture } = mount(editable)
    const marks = () => ['ml-picture-selected', 'ProseMirror-selectednode'].filter((c) => picture.dom.classList.contains(c))
    expect(marks()).toEqual([])
    picture.selectNode()
    expect(marks()).toEqual(['ml-picture-selected', 'ProseMirror-selectednode'])
    picture.deselectNode()
    expect(marks()).toEqual([])
    picture.destroy()
  })
})
