// Emphasis that closes only to open again at once ("*_*_*_…" reads as thousands of one-letter
// runs) is one run to the document: the editor joins adjacent text of the same marks anyway.
// Joined here, in the reader's tokens, the HTML the document is read from holds one element
// instead of one per run, so such a body opens as fast as prose of its size.
import type MarkdownIt from 'markdown-it'
import type StateCore from 'markdown-it/lib/rules_core/state_core.mjs'
import type Token from 'markdown-it/lib/token.mjs'

/** Marks without attributes: a closing token and an opening one of the same kind cancel. */
const JOINED = new Set(['em', 'strong', 's'])

function kindOf(token: Token, nesting: 1 | -1): string | null {
  if (token.nesting !== nesting || token.attrs?.length) return null
  const kind = token.type.replace(nesting === 1 ? /_open$/ : /_close$/, '')
  return kind !== token.type && JOINED.has(kind) ? kind : null
}

export function joinMarkRuns(state: StateCore): void {
  for (const block of state.tokens) {
    const children = block.children
    if (block.type !== 'inline' || !children || children.length < 2) continue
    const out: Token[] = []
    for (const token of children) {
      const opening = kindOf(token, 1)
      const last = out[out.length - 1]
      if (opening && last && kindOf(last, -1) === opening) out.pop()
      else out.push(token)
    }
    if (out.length !== children.length) block.children = out
  }
}

export function setupMarkRuns(md: MarkdownIt): void {
  md.core.ruler.push('ml_mark_runs', (state) => {
    joinMarkRuns(state)
    return true
  })
}
