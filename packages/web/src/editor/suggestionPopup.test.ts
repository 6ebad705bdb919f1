// @vitest-environment jsdom
// The shared pop-up of the suggestion lists: selection, keys, picking and closing.
import { PluginKey } from '@tiptap/pm/state'
import type { EditorView } from '@tiptap/pm/view'
import type { SuggestionProps } from '@tiptap/suggestion'
import { describe, expect, it, vi } from 'vitest'
import { suggestionPopup } from './suggestionPopup'

type Item = { label: string; header?: boolean }
const view = {} as EditorView
const pluginKey = new PluginKey('testSuggestion')

/** An editor that is enough for the pop-up: its blur listeners and the exit it dispatches. */
function fakeEditor() {
  const listeners = new Set<() => void>()
  const dispatched: unknown[] = []
  const tr = { setMeta: (k: PluginKey, v: unknown) => (dispatched.push([k, v]), tr) }
  return {
    on: (_: string, f: () => void) => listeners.add(f),
    off: (_: string, f: () => void) => listeners.delete(f),
    blur: () => listeners.forEach((f) => f()),
    listeners,
    dispatched,
    view: { state: { tr }, dispatch: () => {} },
  }
}

function open(items: Item[], options: { pickNothing?: boolean; empty?: boolean } = {}) {
  const command = vi.fn()
  const nothing = vi.fn()
  const renderer = suggestionPopup<Item>({
    pluginKey,
    className: 'ml-test-popup',
    label: 'Test list',
    render: (item) => Object.assign(document.createElement('div'), { textContent: item.label }),
    pickable: (item) => !item.header,
    empty: options.empty ? () => 'Nothing here' : undefined,
    select: (list) => list.findIndex((i) => !i.header),
    move: (index, list, key) => (key === 'ArrowDown' ? (index + 1) % list.length : key === 'ArrowUp' ? (index - 1 + list.length) % list.length : null),
    pickKeys: ['Enter', 'Tab'],
    pickNothing: options.pickNothing ? nothing : undefined,
  })()
  const editor = fakeEditor()
  const props = (list: Item[]) => ({ items: list, query: 'q', command, editor, clientRect: () => new DOMRect(10, 10, 0, 16) }) as unknown as SuggestionProps<Item, Item>
  renderer.onStart(props(items))
  const key = (k: string) => renderer.onKeyDown({ event: new KeyboardEvent('keydown', { key: k }), view, range: { from: 0, to: 0 } })
  const popup = () => document.querySelector<HTMLElement>('.ml-test-popup')
  const selected = () => popup()?.querySelector('[aria-selected="true"]')?.textContent
  return { renderer, key, popup, selected, command, nothing, editor, update: (list: Item[]) => renderer.onUpdate(props(list)) }
}

describe('the suggestion pop-up', () => {
  it('is a labelled list whose pickable rows are options, the first of them selected', () => {
    const p = open([{ label: 'Header', header: true }, { label: 'a' }, { label: 'b' }])
    expect(p.popup()!.getAttribute('role')).toBe('listbox')
    expect(p.popup()!.getAttribute('aria-label')).toBe('Test list')
    expect(p.popup()!.querySelectorAll('[role="option"]')).toHaveLength(2)
    expect(p.selected()).toBe('a')
    p.renderer.onExit()
    expect(p.popup()).toBeNull()
  })

  it('moves with its keys, picks with Enter or Tab and leaves other keys to the editor', () => {
    const p = open([{ label: 'a' }, { label: 'b' }, { label: 'c' }])
    expect(p.key('ArrowUp')).toBe(true)
    expect(p.selected()).toBe('c')
    expect(p.key('ArrowDown')).toBe(true)
    expect(p.selected()).toBe('a')
    expect(p.key('x')).toBe(false)
    expect(p.key('Tab')).toBe(true)
    expect(p.command).toHaveBeenCalledWith({ label: 'a' })
    p.renderer.onExit()
  })

  it('a mouse press picks the row without taking the focus', () => {
    const p = open([{ label: 'a' }, { label: 'b' }])
    const row = [...p.popup()!.querySelectorAll('[role="option"]')][1]
    const down = new MouseEvent('mousedown', { bubbles: true, cancelable: true })
    row.dispatchEvent(down)
    expect(down.defaultPrevented).toBe(true)
    expect(p.command).toHaveBeenCalledWith({ label: 'b' })
    p.renderer.onExit()
  })

  it('Enter with nothing to pick runs the fallback, or is left to the editor without one', () => {
    const withFallback = open([{ label: 'Header', header: true }], { pickNothing: true })
    expect(withFallback.key('Enter')).toBe(true)
    expect(withFallback.nothing).toHaveBeenCalledTimes(1)
    expect(withFallback.command).not.toHaveBeenCalled()
    withFallback.renderer.onExit()
    const without = open([], { empty: true })
    expect(without.popup()!.textContent).toBe('Nothing here')
    expect(without.key('Enter')).toBe(false)
    without.renderer.onExit()
  })

  it('Escape closes it; new items redraw it', () => {
    const p = open([{ label: 'a' }])
    p.update([{ label: 'x' }, { label: 'y' }])
    expect(p.popup()!.textContent).toBe('xy')
    expect(p.key('Escape')).toBe(true)
    expect(p.popup()).toBeNull()
    p.renderer.onExit()
  })

  it('losing the focus ends the suggestion; once ended it listens no more', () => {
    const p = open([{ label: 'a' }])
    p.editor.blur()
    expect(p.editor.dispatched).toEqual([[pluginKey, { exit: true }]])
    p.renderer.onExit()
    expect(p.editor.listeners.size).toBe(0)
  })
})
