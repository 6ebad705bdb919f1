// Times the editing aids in headless Chromium on mixed documents of 10k, 100k
// and 200k words: a whole-document "Copy as Markdown", and keystroke p50/p95
// with a 200-row formula table in the note and with the outline panel open.
// `node packages/web/bench/editorAids.mjs [words …]`. Goal at 100k words:
// keystroke p95 <= 16 ms.
import { ms, runEditorBench } from './editorBench.mjs'

await runEditorBench({
  name: 'editing-aids',
  page: 'editorAidsPage',
  line: (f) =>
    `${String(f.words).padStart(7)} words: Copy as Markdown ${ms(f.copyMs)} (${f.copiedCharacters} characters); keystroke p50/p95 ` +
    `without either ${ms(f.baseline.p50)} / ${ms(f.baseline.p95)}, with a 200-row formula table ${ms(f.table.p50)} / ${ms(f.table.p95)}, with the outline open ${ms(f.outline.p50)} / ${ms(f.outline.p95)}`,
})
