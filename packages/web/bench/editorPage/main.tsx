// The editor benchmark's page: opens mixed documents in the editor component
// and times opening, keystrokes and saves in the page itself.
import type { Editor as TiptapEditor } from '@tiptap/core'
import { TextSelection } from '@tiptap/pm/state'
import { createRef } from 'react'
import { createRoot } from 'react-dom/client'
import { Editor, type EditorHandle } from '@/editor/Editor'
import { serializeMarkdown } from '@/editor/markdownWriter'
import { mixedBody } from '../editorDocs'
import { frame, keystrokes } from '../editorKeystrokes'

function caretIn(editor: TiptapEditor, type: string, nth: number): void {
  let seen = 0
  let at = -1
  editor.state.doc.descendants((node, pos) => {
    if (at >= 0) return false
    if (node.type.name === type && seen++ === nth) at = pos
    return true
  })
  const $pos = editor.state.doc.resolve(at + 1)
  const inside = TextSelection.near($pos)
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, inside.$from.end())))
}

async function run(total: number) {
  const { body, words } = mixedBody(total)
  const holder = document.getElementById('root')!
  const root = createRoot(holder)
  const handle = createRef<EditorHandle>()
  const t0 = performance.now()
  const ready = new Promise<TiptapEditor>((resolve) => root.render(<Editor ref={handle} value={body} onReady={resolve} />))
  const editor = await ready
  await frame()
  void document.body.offsetHeight
  const openMs = performance.now() - t0
  await frame()
  await frame()
  const s0 = performance.now()
  const markdown = serializeMarkdown(editor.state.doc)
  const saveMs = performance.now() - s0
  const mid = Math.floor(editor.state.doc.childCount / 2)
  caretIn(editor, 'paragraph', mid)
  const paragraph = await keystrokes(editor, 200)
  caretIn(editor, 'listItem', Math.floor(mid / 3))
  const listItem = await keystrokes(editor, 200)
  const e0 = performance.now()
  serializeMarkdown(editor.state.doc)
  const saveAfterEditMs = performance.now() - e0
  root.unmount()
  return { words, characters: body.length, writtenCharacters: markdown.length, openMs, paragraph, listItem, saveMs, saveAfterEditMs }
}

Object.assign(window, { __bench: { run } })
document.body.setAttribute('data-ready', '1')
