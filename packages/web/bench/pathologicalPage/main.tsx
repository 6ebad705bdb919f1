// The pathological-body benchmark's page: opens each hostile body in the editor
// component, and plain prose of the same size, and times both in the page.
import type { Editor as TiptapEditor } from '@tiptap/core'
import { createRoot } from 'react-dom/client'
import { Editor } from '@/editor/Editor'
import { frame, keystrokes } from '../editorKeystrokes'

const prose = (size: number) => {
  const words = ['the', 'quiet', 'river', 'carried', 'leaves', 'past', 'old', 'stone', 'walls', 'and']
  let out = ''
  for (let i = 0; out.length < size; i++) out += words[i % words.length] + (i % 17 === 16 ? '.\n\n' : ' ')
  return out.slice(0, size)
}

const CASES: [name: string, body: () => string][] = [
  ['195 KB of "*_"', () => '*_'.repeat(97_500)],
  ['20,000 footnote references', () => Array.from({ length: 20_000 }, (_, i) => `a[^${i % 50}]`).join(' ') + '\n\n' + Array.from({ length: 50 }, (_, i) => `[^${i}]: note ${i}`).join('\n\n')],
  ['20,000 footnote definitions', () => Array.from({ length: 20_000 }, (_, i) => `a[^${i}]`).join(' ') + '\n\n' + Array.from({ length: 20_000 }, (_, i) => `[^${i}]: note ${i}`).join('\n\n')],
  ['3,000 nested quotes', () => '>'.repeat(3_000) + ' deep'],
  ['3,000 nested quotes, one a line', () => Array.from({ length: 3_000 }, (_, i) => '>'.repeat(i + 1) + ' x').join('\n')],
]

/** Opens the body, then types at its start and, with footnotes, at the end of the last definition. */
async function open(body: string): Promise<{ ms: number; typingMs: number; inDefinitionMs?: number }> {
  const holder = document.getElementById('root')!
  const root = createRoot(holder)
  const t0 = performance.now()
  const editor = await new Promise<TiptapEditor>((resolve) => root.render(<Editor value={body} onReady={resolve} />))
  await frame()
  void document.body.offsetHeight
  const ms = performance.now() - t0
  editor.commands.setTextSelection(1)
  const typingMs = (await keystrokes(editor, 30)).p50
  let inDefinitionMs: number | undefined
  if (editor.state.doc.lastChild?.type.name === 'footnotes') {
    editor.commands.setTextSelection(editor.state.doc.content.size - 3)
    inDefinitionMs = (await keystrokes(editor, 30)).p50
  }
  root.unmount()
  return { ms, typingMs, inDefinitionMs }
}

/** Every case, or those whose name holds `only`. */
async function run(_words?: number, only?: string) {
  const out: { name: string; characters: number; openMs: number; proseMs: number; typingMs: number; proseTypingMs: number; inDefinitionMs?: number }[] = []
  for (const [name, make] of CASES) {
    if (only && !name.includes(only)) continue
    const body = make()
    const opened = await open(body)
    const proseOpened = await open(prose(body.length))
    out.push({ name, characters: body.length, openMs: opened.ms, proseMs: proseOpened.ms, typingMs: opened.typingMs, proseTypingMs: proseOpened.typingMs, inDefinitionMs: opened.inDefinitionMs })
  }
  return out
}

Object.assign(window, { __bench: { run } })
document.body.setAttribute('data-ready', '1')
