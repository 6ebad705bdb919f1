// Times find and replace and the word count in headless Chromium on mixed documents of 10k, 100k
// and 200k words: opening the bar, the longest task while typing a query, while stepping through
// the matches and while typing with a query set (with keystroke p50/p95), Replace all of 10,000
// hits, one word-count recount (whole, and the longest of the slices the footer counts it in),
// and splitNote of a 10 MB body; and the connections index over 10,000 notes, built, after one
// note changes, and after a title changes beside a note of a thousand links full of "#".
// `node packages/web/bench/find.mjs [words …]`.
// Goals at 200k words: no task over 100 ms, Replace all <= 1 s, a recount <= 50 ms (else each of
// its slices); a 10 MB split < 1 s.
import { ms, runEditorBench } from './editorBench.mjs'

await runEditorBench({
  name: 'find',
  page: 'findPage',
  line: (f) =>
    `${String(f.words).padStart(7)} words: opening the bar ${ms(f.opening)}, typing a query ${ms(f.typing)} (${f.matches} matches), stepping ${ms(f.stepping)}, ` +
    `typing with a query set p50/p95 ${ms(f.typingWithQuery.p50)} / ${ms(f.typingWithQuery.p95)}; ` +
    `Replace all of ${f.hits} hits ${ms(f.replaceAllMs)}; word-count recount ${ms(f.recountMs)} whole, longest of its ${f.recountSlices} slices ${ms(f.longestSliceMs)}; ` +
    `splitNote of a 10 MB body ${ms(f.splitMs)} (${f.parts} parts); ` +
    `connections of ${f.connections.notes} notes (${f.connections.links} links) built ${ms(f.connections.builtMs)}, ` +
    `after one note changes ${ms(f.connections.changedMs)}, ` +
    `after a title changes ${ms(f.connections.titleMs)}, beside a 1 MB note of "#"-filled links ${ms(f.connections.hashesMs)}`,
})
