// The editing-aids benchmark's page: whole-document "Copy as Markdown", and
// keystrokes in a note with a 200-row formula table and with the outline open.
import type { Editor as TiptapEditor } from '@tiptap/core'
import { TextSelection } from '@tiptap/pm/state'
import { createRef } from 'react'
import { createRoot } from 'react-dom/client'
import { Editor, type EditorHandle } from '@/editor/Editor'
import { copyText } from '@/editor/editingAids'
import { OutlinePanel } from '@/editor/OutlinePanel'
import { mixedBody } from '../editorDocs'
import { frame, keystrokes } from '../editorKeystrokes'

function caretInMiddle(editor: TiptapEditor): void {
  const mid = Math.floor(editor.state.doc.childCount / 2)
  let pos = 0
  for (let i = 0; i < mid; i++) pos += editor.state.doc.child(i).nodeSize
  const sel = TextSelection.near(editor.state.doc.resolve(pos + 1))
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, sel.$from.end())))
}

/** A 200-row table whose last column sums the two before it, and a total at the bottom. */
function formulaTable(rows = 200): string {
  const lines = ['| Item | A | B | Sum |', '| --- | --- | --- | --- |']
  for (let r = 2; r <= rows + 1; r++) lines.push(`| row ${r} | ${r} | ${r * 2} | =B${r}+C${r} |`)
  lines.push(`| total | =SUM(B2:B${rows + 1}) | =SUM(C2:C${rows + 1}) | =SUM(D2:D${rows + 1}) |`)
  return lines.join('\n')
}

async function open(body: string, outline: boolean): Promise<{ editor: TiptapEditor; close: () => void }> {
  const holder = document.createElement('div')
  document.getElementById('root')!.append(holder)
  const root = createRoot(holder)
  const handle = createRef<EditorHandle>()
  const editor = await new Promise<TiptapEditor>((resolve) => root.render(<Editor ref={handle} value={body} onReady={resolve} />))
  if (outline) {
    const panel = document.createElement('div')
    holder.append(panel)
    createRoot(panel).render(<OutlinePanel editor={editor} onClose={() => {}} />)
  }
  await frame()
  await frame()
  return { editor, close: () => (root.unmount(), holder.remove()) }
}

async function run(total: number) {
  const { body, words } = mixedBody(total)
  const plain = await open(body, false)
  const c0 = performance.now()
  const markdown = copyText(plain.editor, 'markdown', 'compact')
  const copyMs = performance.now() - c0
  caretInMiddle(plain.editor)
  const baseline = await keystrokes(plain.editor, 200)
  plain.close()

  const withTable = await open(`${body}\n\n${formulaTable()}\n`, false)
  caretInMiddle(withTable.editor)
  const table = await keystrokes(withTable.editor, 200)
  withTable.close()

  const withOutline = await open(body, true)
  caretInMiddle(withOutline.editor)
  const outline = await keystrokes(withOutline.editor, 200)
  withOutline.close()
  return { words, copyMs, copiedCharacters: markdown.length, baseline, table, outline }
}

Object.assign(window, { __bench: { run } })
document.body.setAttribute('data-ready', '1')
