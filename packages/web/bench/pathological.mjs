// Times opening hostile bodies in the editor in headless Chromium, each beside
// plain prose of the same size: `node packages/web/bench/pathological.mjs`.
// Goal: every case opens within 2x of its prose. Keystrokes (median of 30) at the start and in the
// last footnote definition are printed beside.
import { ms, runEditorBench } from './editorBench.mjs'

process.argv.splice(2, process.argv.length, '1')
await runEditorBench({
  name: 'pathological bodies',
  page: 'pathologicalPage',
  line: (cases) =>
    cases
      .map((c) => `${c.name.padEnd(34)} ${String(c.characters).padStart(7)} characters: open ${ms(c.openMs)}, prose of the same size ${ms(c.proseMs)} (${(c.openMs / c.proseMs).toFixed(1)}x, goal 2x); a keystroke ${ms(c.typingMs)} (prose ${ms(c.proseTypingMs)})${c.inDefinitionMs == null ? '' : `, in the last definition ${ms(c.inDefinitionMs)}`}`)
      .join('\n'),
})
