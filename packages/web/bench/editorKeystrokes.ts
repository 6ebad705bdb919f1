// Keystroke timing shared by the editor benchmark pages.
import type { Editor as TiptapEditor } from '@tiptap/core'

export const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()))

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]
}

/** One character through the editor's text input path, then a forced layout. */
function keystroke(editor: TiptapEditor): number {
  const view = editor.view
  const t0 = performance.now()
  const { from, to } = view.state.selection
  const handled = view.someProp('handleTextInput', (f) => f(view, from, to, 'x', () => view.state.tr.insertText('x', from, to)))
  if (!handled) view.dispatch(view.state.tr.insertText('x', from, to))
  void view.coordsAtPos(view.state.selection.from).top
  void document.body.offsetHeight
  return performance.now() - t0
}

/** `count` keystrokes at the caret, a frame every 20; their p50 and p95. */
export async function keystrokes(editor: TiptapEditor, count: number): Promise<{ p50: number; p95: number }> {
  const times: number[] = []
  for (let i = 0; i < count; i++) {
    times.push(keystroke(editor))
    if (i % 20 === 19) await frame()
  }
  return { p50: percentile(times, 50), p95: percentile(times, 95) }
}
