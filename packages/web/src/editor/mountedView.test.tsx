// @vitest-environment jsdom
import { Editor } from '@tiptap/core'
import { cleanup, render } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { INSERT_LINK_EVENT } from './editingAids'
import { EditorToolbar } from './EditorToolbar'
import { EDITOR_PARSE_OPTIONS, editorExtensions } from './extensions'
import { mountedView, whenMounted } from './mountedView'

beforeAll(async () => {
  await bootLanguage
})
afterEach(cleanup)

const newEditor = (element: HTMLElement | null = document.createElement('div')) =>
  new Editor({ element, extensions: editorExtensions({}), content: 'text', parseOptions: EDITOR_PARSE_OPTIONS })

describe('the mounted view', () => {
  it('is the view while mounted and nothing before mounting or after destroying', () => {
    const unmounted = newEditor(null)
    expect(() => unmounted.view.dom).toThrow()
    expect(mountedView(unmounted)).toBeNull()
    unmounted.mount(document.createElement('div'))
    expect(mountedView(unmounted)?.dom).toBeInstanceOf(HTMLElement)
    unmounted.destroy()
    expect(mountedView(unmounted)).toBeNull()
    expect(mountedView(null)).toBeNull()
  })

  it('attaches once the view mounts, again after a remount, and detaches on unmount and on undo', () => {
    const editor = newEditor(null)
    const seen: HTMLElement[] = []
    const detached = vi.fn()
    const undo = whenMounted(editor, (dom) => {
      seen.push(dom)
      return detached
    })
    expect(seen).toHaveLength(0)
    editor.mount(document.createElement('div'))
    expect(seen).toHaveLength(1)
    editor.unmount()
    expect(detached).toHaveBeenCalledTimes(1)
    editor.mount(document.createElement('div'))
    expect(seen).toHaveLength(2)
    undo()
    expect(detached).toHaveBeenCalledTimes(2)
    editor.unmount()
    editor.mount(document.createElement('div'))
    expect(seen).toHaveLength(2)
    editor.destroy()
  })
})

describe('the format bar on an editor that is not there', () => {
  it('draws for a destroyed editor and listens for link requests once a live one comes', () => {
    const gone = newEditor()
    gone.destroy()
    const onLink = vi.fn()
    const { rerender } = render(<EditorToolbar editor={gone} onLink={onLink} />)
    const live = newEditor()
    rerender(<EditorToolbar editor={live} onLink={onLink} />)
    live.view.dom.dispatchEvent(new CustomEvent(INSERT_LINK_EVENT, { bubbles: true }))
    expect(onLink).toHaveBeenCalledTimes(1)
    live.destroy()
  })
})
