// Colours and highlights by palette name: with an empty selection inside a
// word the whole word takes them and the caret stays; the last choice of each
// kind is remembered for the format bar's split buttons.
import { Extension } from '@tiptap/core'
import { HIGHLIGHT_COLORS, TEXT_COLOR_BY_NAME } from './editorColors'

export const LAST_TEXT_COLOR_KEY = 'marrowleaf.editor.lastTextColor'
export const LAST_HIGHLIGHT_COLOR_KEY = 'marrowleaf.editor.lastHighlightColor'

const WORD = /[\p{L}\p{N}\p{M}]/u

function remember(key: string, name: string): void {
  try {
    localStorage.setItem(key, name.toLowerCase())
  } catch {
    /* remembered for this page only */
  }
}

/** The last highlight colour chosen, by name ("yellow", the plain highlight, when none). */
export function lastHighlightName(): string {
  try {
    return localStorage.getItem(LAST_HIGHLIGHT_COLOR_KEY) || 'yellow'
  } catch {
    return 'yellow'
  }
}

/** The word around an empty selection (letters, digits or marks on both sides), or null. */
export function wordAround(text: string, offset: number): { from: number; to: number } | null {
  if (!WORD.test(text[offset - 1] ?? '') || !WORD.test(text[offset] ?? '')) return null
  let from = offset
  let to = offset
  while (from > 0 && WORD.test(text[from - 1])) from--
  while (to < text.length && WORD.test(text[to])) to++
  return { from, to }
}

export const StyleCommands = Extension.create({
  name: 'styleCommands',
  addCommands() {
    type Chain = ReturnType<import('@tiptap/core').CommandProps['chain']>
    // With an empty selection inside a word, the word is styled and the caret put back.
    const onWord =
      (apply: (chain: Chain) => Chain) =>
      ({ chain, state }: import('@tiptap/core').CommandProps) => {
        const { empty, $from } = state.selection
        const text = $from.parent.isTextblock ? $from.parent.textBetween(0, $from.parent.content.size, '\ufffc', '\ufffc') : ''
        const word = empty ? wordAround(text, $from.parentOffset) : null
        if (!word) return apply(chain()).run()
        const start = $from.start()
        return apply(chain().setTextSelection({ from: start + word.from, to: start + word.to }))
          .setTextSelection($from.pos)
          .run()
      }
    return {
      applyTextColor: (name: string | null) => (props) => {
        if (name) remember(LAST_TEXT_COLOR_KEY, name)
        const value = name ? TEXT_COLOR_BY_NAME[name.toLowerCase()] : null
        return onWord((c) => (value ? c.setColor(value) : c.unsetColor()))(props)
      },
      applyHighlightColor: (name: string | null) => (props) => {
        if (name) remember(LAST_HIGHLIGHT_COLOR_KEY, name)
        const entry = HIGHLIGHT_COLORS.find((c) => c.name.toLowerCase() === name?.toLowerCase())
        return onWord((c) => (!entry ? c.unsetHighlight() : entry.value ? c.setHighlight({ color: entry.value }) : c.setHighlight()))(props)
      },
    }
  },
})

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    styleCommands: {
      applyTextColor: (name: string | null) => ReturnType
      applyHighlightColor: (name: string | null) => ReturnType
    }
  }
}
