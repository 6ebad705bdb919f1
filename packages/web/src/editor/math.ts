// Inline "$x$" and block "$$x$$" mathematics, rendered by KaTeX (errors shown,
// never thrown; no \href and other trusted commands).
import { BlockMath as BaseBlockMath, InlineMath as BaseInlineMath } from '@tiptap/extension-mathematics'
import { InputRule } from '@tiptap/core'
import type MarkdownIt from 'markdown-it'
import type StateBlock from 'markdown-it/lib/rules_block/state_block.mjs'
import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs'
import { type MarkdownStorage, attr, setupOnce } from './markdownForms'
import type { NodeWriter } from './markdownWriter'
import { withSourceEditing } from './mathSource'

export const KATEX_OPTIONS = { throwOnError: false, trust: false, strict: 'ignore' as const }

/** "$" not followed by "$" or whitespace, up to the next unescaped "$" on the line. */
export function inlineMathAt(src: string, start: number, max = src.length): { latex: string; end: number } | null {
  if (src[start] !== '$') return null
  const first = src[start + 1]
  if (!first || first === '$' || /\s/.test(first)) return null
  for (let i = start + 1; i < max; i++) {
    const ch = src[i]
    // A backslash escapes the next character, but before a line end it is a hard break: maths stays on its line.
    if (ch === '\\' && src[i + 1] !== '\n') {
      i++
      continue
    }
    if (ch === '\n') return null
    if (ch !== '$') continue
    const latex = src.slice(start + 1, i)
    if (/\s$/.test(latex) || /[0-9]/.test(src[i + 1] ?? '')) return null
    return { latex, end: i + 1 }
  }
  return null
}

/** An attribute value on one line, with no "$" that text maths before it could pair with: both as character references. */
const mathAttr = (latex: string) => attr(latex).replace(/\n/g, '&#10;').replace(/\$/g, '&#36;')

/**
 * Whether "$$latex$$" reads back as this block maths (`blockMathRule`): not
 * blank, no line but the last ending in "$$", no line after the first starting
 * with white space (the reader drops a line's indentation).
 */
function readsAsBlockMath(latex: string): boolean {
  if (!latex.trim()) return false
  const lines = latex.split('\n')
  return lines.every((line, i) => (i === lines.length - 1 || !line.trimEnd().endsWith('$$')) && (i === 0 || !/^\s/.test(line)))
}

function inlineMathRule(state: StateInline, silent: boolean): boolean {
  const found = inlineMathAt(state.src, state.pos, state.posMax)
  if (!found) return false
  if (!silent) state.push('ml_inline_math', 'span', 0).content = found.latex
  state.pos = found.end
  return true
}

function blockMathRule(state: StateBlock, startLine: number, endLine: number, silent: boolean): boolean {
  if (state.sCount[startLine] - state.blkIndent >= 4) return false
  const from = state.bMarks[startLine] + state.tShift[startLine]
  const firstLine = state.src.slice(from, state.eMarks[startLine])
  if (!firstLine.startsWith('$$')) return false
  const rest = firstLine.slice(2)
  let latex: string
  let last = startLine
  if (rest.trimEnd().endsWith('$$') && rest.trimEnd().length > 2) latex = rest.trimEnd().slice(0, -2)
  else {
    const lines = [rest]
    for (last = startLine + 1; last < endLine; last++) {
      const text = state.src.slice(state.bMarks[last] + state.tShift[last], state.eMarks[last])
      if (text.trimEnd().endsWith('$$')) {
        lines.push(text.trimEnd().slice(0, -2))
        break
      }
      lines.push(text)
    }
    if (last >= endLine) return false
    latex = lines.join('\n')
  }
  if (!latex.trim()) return false
  if (silent) return true
  const token = state.push('ml_block_math', 'div', 0)
  token.content = latex
  token.map = [startLine, last + 1]
  state.line = last + 1
  return true
}

function setup(md: MarkdownIt): void {
  setupOnce(md, 'math', () => {
    md.inline.ruler.after('escape', 'inlineMath', inlineMathRule)
    md.block.ruler.before('fence', 'blockMath', blockMathRule, { alt: ['paragraph', 'reference', 'blockquote', 'list'] })
    md.renderer.rules.ml_inline_math = (tokens, i) => `<span data-type="inline-math" data-latex="${attr(tokens[i].content)}"></span>`
    md.renderer.rules.ml_block_math = (tokens, i) => `<div data-type="block-math" data-latex="${attr(tokens[i].content)}"></div>`
  })
}

export const InlineMath = BaseInlineMath.extend({
  addNodeView() {
    return withSourceEditing(this.parent!() as never, this.editor, false)
  },
  addInputRules() {
    return [
      // "$x$" converts when its closing "$" is typed…
      new InputRule({
        find: /(?<![$\\])\$([^\s\d$][^$\n]*?(?<![\s$\\]))\$$/,
        handler: ({ state, range, match }) => void state.tr.replaceWith(range.from, range.to, this.type.create({ latex: match[1] })),
      }),
      // …but "$5 and $6" stays text: after a digit, only the next character (not a digit or "$") converts it.
      new InputRule({
        find: /(?<![$\\])\$(\d[^$\n]*?(?<![\s$\\]))\$([^\d$])$/,
        handler: ({ state, range, match }) => {
          state.tr.replaceWith(range.from, range.to, [this.type.create({ latex: match[1] }), state.schema.text(match[2])])
        },
      }),
    ]
  },
  addStorage() {
    // "$x$" where the reader gives that back; else the node's HTML, which it reads as it is.
    const serialize: NodeWriter = (state, node, parent, index) => {
      const latex: string = node.attrs.latex
      const form = `$${latex}$`
      const next = parent.maybeChild(index + 1)
      const beforeDigit = !!next?.isText && /^[0-9]/.test(next.text!)
      if (!beforeDigit && inlineMathAt(form, 0)?.latex === latex) state.write(form)
      else state.write(`<span data-type="inline-math" data-latex="${mathAttr(latex)}"></span>`)
    }
    return { markdown: { serialize, parse: { setup } } satisfies MarkdownStorage }
  },
}).configure({ katexOptions: KATEX_OPTIONS })

export const BlockMath = BaseBlockMath.extend({
  addNodeView() {
    return withSourceEditing(this.parent!() as never, this.editor, true)
  },
  addInputRules() {
    return [
      new InputRule({
        find: /^\$\$([^$]+)\$\$$/,
        handler: ({ state, range, match }) => {
          const $from = state.doc.resolve(range.from)
          if ($from.parent.type.name !== 'paragraph' || range.from !== $from.start() || range.to !== $from.end()) return null
          state.tr.replaceWith($from.before(), $from.after(), this.type.create({ latex: match[1] }))
        },
      }),
    ]
  },
  addStorage() {
    const serialize: NodeWriter = (state, node) => {
      const latex: string = node.attrs.latex
      if (readsAsBlockMath(latex)) state.text(`$$${latex}$$`, false)
      else state.write(`<div data-type="block-math" data-latex="${mathAttr(latex)}"></div>`)
      state.closeBlock(node)
    }
    return { markdown: { serialize } satisfies MarkdownStorage }
  },
}).configure({ katexOptions: KATEX_OPTIONS })
