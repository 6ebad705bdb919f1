// The pathological-body benchmark's page: opens each hostile body in the editor
// component, and plain prose of the same size, and times both in the page.
import type { Editor as TiptapEditor } from '@tiptap/core'
import { createRoot } from 'react-dom/client'
import { Editor } from '@/editor/Editor'
import { frame } from '../editorKeystrokes'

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

async function open(body: string): Promise<number> {
  const holder = document.getElementById('root')!
  const root = createRoot(holder)
  const t0 = performance.now()
  await new Promise<TiptapEditor>((resolve) => root.render(<Editor value={body} onReady={resolve} />))
  await frame()
  void document.body.offsetHeight
  const ms = performance.now() - t0
  root.unmount()
  return ms
}

/** Every case, or those whose name holds `only`. */
async function run(_words?: number, only?: string) {
  const out: { name: string; characters: number; openMs: number; proseMs: number }[] = []
  for (const [name, make] of CASES) {
    if (only && !name.includes(only)) continue
    const body = make()
    const openMs = await open(body)
    const proseMs = await open(prose(body.length))
    out.push({ name, characters: body.length, openMs, proseMs })
  }
  return out
}

Object.assign(window, { __bench: { run } })
document.body.setAttribute('data-ready', '1')
