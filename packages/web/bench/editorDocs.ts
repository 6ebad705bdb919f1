// Mixed note bodies of a given number of words: marked paragraphs, headings,
// lists, task lists, code blocks, a table, callouts, footnotes and wiki links.
const WORDS = ['marrow', 'leaf', 'note', 'journal', 'plan', 'idea', 'river', 'garden', 'window', 'letter', 'morning', 'signal']

function words(n: number, seed: number): string {
  const out: string[] = []
  for (let i = 0; i < n; i++) out.push(WORDS[(i * 7 + seed * 3) % WORDS.length])
  return out.join(' ')
}

/** A body of about `total` words; returns the text and its word count. */
export function mixedBody(total: number): { body: string; words: number } {
  const blocks: string[] = []
  const notes: string[] = []
  let count = 0
  for (let s = 0; count < total; s++) {
    blocks.push(`## Section ${s} ${words(3, s)}`)
    blocks.push(`${words(12, s)} **${words(3, s + 1)}** and *${words(2, s + 2)}* with [a link](https://example.com/${s}) and [[Note ${s % 50}]] ${words(20, s + 3)}.[^${s + 1}]`)
    blocks.push([0, 1, 2].map((i) => `- ${words(8, s + i)}`).join('\n'))
    blocks.push([0, 1, 2].map((i) => `- [${i === 1 ? 'x' : ' '}] ${words(6, s + i)}`).join('\n'))
    if (s % 4 === 0) blocks.push('```ts\n' + `const value${s} = ${s}\nfunction run${s}() {\n  return value${s} * 2\n}` + '\n```')
    if (s % 5 === 0) blocks.push(`> [!tip]+ ${words(3, s)}\n> ${words(25, s + 4)}`)
    if (s === 3) blocks.push('| Item | Amount | Note |\n| --- | --- | --- |\n' + [1, 2, 3, 4, 5].map((r) => `| row ${r} | ${r * 10} | ${words(3, r)} |`).join('\n'))
    blocks.push(`${words(40, s + 5)} ~~${words(2, s)}~~ ==${words(2, s + 6)}== \`code ${s}\` ${words(10, s + 7)}.`)
    notes.push(`[^${s + 1}]: ${words(8, s)}`)
    count += 3 + 12 + 3 + 2 + 2 + 20 + 24 + 18 + (s % 4 === 0 ? 8 : 0) + (s % 5 === 0 ? 28 : 0) + 40 + 2 + 2 + 2 + 10 + 8
  }
  return { body: [...blocks, ...notes].join('\n\n'), words: count }
}
