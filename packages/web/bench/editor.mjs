// Times the editor in headless Chromium on mixed documents of 10k, 100k and
// 200k words: opening, keystrokes in a paragraph and in a list item (a
// character through the input path, then a forced layout), and saves.
// `node packages/web/bench/editor.mjs [words …]`. Goals at 100k words:
// keystroke p95 <= 16 ms, save <= 0.5 s.
import { ms, runEditorBench } from './editorBench.mjs'

await runEditorBench({
  name: 'editor',
  page: 'editorPage',
  line: (f) =>
    `${String(f.words).padStart(7)} words (${f.characters} characters): open ${ms(f.openMs)}; keystroke p50/p95 ` +
    `paragraph ${ms(f.paragraph.p50)} / ${ms(f.paragraph.p95)}, list item ${ms(f.listItem.p50)} / ${ms(f.listItem.p95)}; ` +
    `save ${ms(f.saveMs)}, after one edit ${ms(f.saveAfterEditMs)}`,
})
