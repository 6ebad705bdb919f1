// Code blocks: a backtick fence with the language as its info string,
// highlighted by lowlight. The common grammars are there at once; the others
// load when an editor is created.
import { textblockTypeInputRule } from '@tiptap/core'
import { CodeBlockLowlight } from '@tiptap/extension-code-block-lowlight'
import type { Node as PMNode } from '@tiptap/pm/model'
import type MarkdownIt from 'markdown-it'
import { Plugin, PluginKey } from '@tiptap/pm/state'
import { common, createLowlight } from 'lowlight'
import { codeBlockView, lastCodeLanguage } from './codeBlockView'
import { codeHighlightPlugin } from './codeHighlight'
import { EXTRA_LANGUAGES, loadGrammar } from './codeLanguages'
import { type MarkdownStorage, attr } from './markdownForms'
import type { NodeWriter } from './markdownWriter'

/** The line end markdown-it leaves at the end of a fenced or indented block's code. */
function dropFenceLineEnd(element: HTMLElement): void {
  for (const code of Array.from(element.querySelectorAll('pre > code'))) {
    const last = code.lastChild
    if (code !== code.parentNode!.lastChild) continue
    if (last?.nodeType === 3 && last.nodeValue!.endsWith('\n')) last.nodeValue = last.nodeValue!.slice(0, -1)
  }
}

export const lowlight = createLowlight(common)
lowlight.registerAlias({ xml: ['htm'], objectivec: ['objective-c'] })

let extraLoad: Promise<void> | null = null

/** Loads the other grammars once; resolves when all are registered. */
export function loadExtraLanguages(): Promise<void> {
  extraLoad ??= Promise.all(
    EXTRA_LANGUAGES.map(async (name) => {
      if (!lowlight.registered(name)) lowlight.register(name, await loadGrammar(name))
    }),
  ).then(() => undefined)
  return extraLoad
}

/** Copying inside one code block puts only its text on the clipboard (as text and as HTML). */
function plainCopyPlugin(name: string): Plugin {
  return new Plugin({
    key: new PluginKey('codeBlockPlainCopy'),
    props: {
      handleDOMEvents: {
        copy: (view, event) => {
          const { $from, $to, empty } = view.state.selection
          if (empty || !event.clipboardData || $from.parent.type.name !== name || !$from.sameParent($to)) return false
          const text = view.state.doc.textBetween($from.pos, $to.pos)
          event.clipboardData.setData('text/plain', text)
          event.clipboardData.setData('text/html', `<pre><code>${attr(text)}</code></pre>`)
          event.preventDefault()
          return true
        },
      },
    },
  })
}

/** The fence for a code: one backtick longer than the longest run of three or more that starts a line. */
export function fenceFor(code: string): string {
  let longest = 2
  for (const m of code.matchAll(/^ {0,3}(`{3,})/gm)) longest = Math.max(longest, m[1].length)
  return '`'.repeat(longest + 1)
}

const writeCodeBlock: NodeWriter = (state, node: PMNode) => {
  const code = node.textContent
  const fence = fenceFor(code)
  const language = String(node.attrs.language ?? '').replace(/[`\s]/g, '')
  state.write(fence + (language === 'plaintext' ? '' : language) + '\n')
  state.text(code, false)
  if (code.endsWith('\n')) state.append('\n')
  state.ensureNewLine()
  state.write(fence)
  state.closeBlock(node)
}

/** A paragraph that opens a fence: "```" or "~~~" and an optional language. */
const FENCE_LINE = /^(?:```|~~~)([\w+#.-]*)$/

export const CodeBlock = CodeBlockLowlight.extend({
  addProseMirrorPlugins() {
    // The library's highlighter gives way to ours, which looks only at the blocks a change touched.
    const own = (this.parent?.() ?? []).filter((p) => !(p as unknown as { key: string }).key.startsWith('lowlight$'))
    return [...own, codeHighlightPlugin(lowlight, this.name, 'plaintext'), plainCopyPlugin(this.name)]
  },
  addNodeView() {
    return ({ node, editor, getPos }) => codeBlockView(node, editor, getPos)
  },
  addInputRules() {
    // "```" or "~~~", an optional language and a space: a code block in that language, else the last one chosen.
    return [
      textblockTypeInputRule({
        find: /^(?:```|~~~)([\w+#.-]*)[\s\n]$/,
        type: this.type,
        getAttributes: (match) => ({ language: match[1] || lastCodeLanguage() || 'plaintext' }),
      }),
    ]
  },
  addKeyboardShortcuts() {
    return {
      ...this.parent?.(),
      // Enter after "```" or "~~~" and an optional language, alone in a paragraph, makes the block too.
      Enter: ({ editor }) => {
        const { $from, empty } = editor.state.selection
        const fence = empty && $from.parent.type.name === 'paragraph' && $from.parentOffset === $from.parent.content.size
          ? FENCE_LINE.exec($from.parent.textContent)
          : null
        if (!fence) return this.parent?.().Enter?.({ editor }) ?? false
        return editor.chain().deleteRange({ from: $from.start(), to: $from.end() }).setNode(this.name, { language: fence[1] || lastCodeLanguage() || 'plaintext' }).run()
      },
      // The first Mod-a in a code block selects its text; the next one everything.
      'Mod-a': ({ editor }) => {
        const { $from, from, to } = editor.state.selection
        if ($from.parent.type !== this.type) return false
        const start = $from.start()
        const end = $from.end()
        if (from === start && to === end) return false
        return editor.commands.setTextSelection({ from: start, to: end })
      },
    }
  },
  addStorage() {
    const languageClassPrefix = this.options.languageClassPrefix ?? 'language-'
    const parse = { setup: (md: MarkdownIt) => void md.set({ langPrefix: languageClassPrefix }), updateDOM: dropFenceLineEnd }
    return { markdown: { serialize: writeCodeBlock, parse } satisfies MarkdownStorage }
  },
  onCreate() {
    void loadExtraLanguages().then(() => {
      // Blocks in the new languages are drawn again; the change is not an edit.
      if (this.editor.isDestroyed) return
      this.editor.view.dispatch(this.editor.state.tr.setMeta('addToHistory', false).setMeta('mlRehighlight', true))
    })
  },
}).configure({ lowlight, defaultLanguage: 'plaintext' })
