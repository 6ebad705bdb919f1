// Links between notes: "[[target]]" or "[[target|label]]", an inline atom.
import { InputRule, Node } from '@tiptap/core'
import { NodeSelection } from '@tiptap/pm/state'
import type MarkdownIt from 'markdown-it'
import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs'
import { linkDisplayText } from '@/store/noteLinks'
import { type MarkdownStorage, attr, setupOnce } from './markdownForms'
import type { NodeWriter } from './markdownWriter'
import { navigateWikiLink } from './wikiLinkProviders'

/** "[[" not after "!", up to the next "]]" on the line; target and label split at the first "|". */
export function wikiLinkAt(src: string, start: number, max = src.length): { target: string; label: string | null; end: number } | null {
  if (!src.startsWith('[[', start) || src[start - 1] === '!') return null
  const close = src.indexOf(']]', start + 2)
  if (close < 0 || close + 2 > max) return null
  const inside = src.slice(start + 2, close)
  if (inside.includes('\n') || !inside.trim()) return null
  const bar = inside.indexOf('|')
  const target = (bar < 0 ? inside : inside.slice(0, bar)).trim()
  const label = bar < 0 ? null : inside.slice(bar + 1).trim() || null
  if (!target) return null
  return { target, label, end: close + 2 }
}

function wikiLinkRule(state: StateInline, silent: boolean): boolean {
  const found = wikiLinkAt(state.src, state.pos, state.posMax)
  if (!found) return false
  if (!silent) {
    const token = state.push('wiki_link', 'span', 0)
    token.meta = { target: found.target, label: found.label }
  }
  state.pos = found.end
  return true
}

function setup(md: MarkdownIt): void {
  setupOnce(md, 'wiki_link', () => {
    md.inline.ruler.before('link', 'wiki_link', wikiLinkRule)
    md.renderer.rules.wiki_link = (tokens, i) => {
      const { target, label } = tokens[i].meta
      return `<span data-type="wikiLink" data-target="${attr(target)}"${label ? ` data-label="${attr(label)}"` : ''}></span>`
    }
  })
}

export const WikiLink = Node.create({
  name: 'wikiLink',
  group: 'inline',
  inline: true,
  atom: true,
  selectable: true,
  addAttributes() {
    return {
      target: { default: '', parseHTML: (el) => el.getAttribute('data-target') ?? '', renderHTML: (a) => ({ 'data-target': a.target }) },
      label: { default: null, parseHTML: (el) => el.getAttribute('data-label'), renderHTML: (a) => (a.label ? { 'data-label': a.label } : {}) },
    }
  },
  parseHTML() {
    // A link whose target or label "[[target|label]]" cannot hold (pasted HTML may say anything)
    // stays the text it shows.
    const writable = (el: HTMLElement) => {
      const target = el.getAttribute('data-target') ?? ''
      const label = el.getAttribute('data-label')
      const src = `[[${target}${label === null ? '' : `|${label}`}]]`
      const found = wikiLinkAt(src, 0)
      return found?.end === src.length && found.target === target && found.label === label
    }
    return [{ tag: 'span[data-type="wikiLink"]', getAttrs: (el) => (writable(el) ? null : false) }]
  },
  renderHTML({ node, HTMLAttributes }) {
    return ['span', { ...HTMLAttributes, 'data-type': 'wikiLink', class: 'ml-wiki-link' }, node.attrs.label || linkDisplayText(node.attrs.target)]
  },
  renderText: ({ node }) => node.attrs.label || linkDisplayText(node.attrs.target),
  addNodeView() {
    return ({ node, editor }) => {
      const dom = document.createElement('span')
      dom.className = 'ml-wiki-link'
      dom.dataset.type = 'wikiLink'
      dom.tabIndex = -1
      dom.setAttribute('role', 'link')
      const show = (n: typeof node) => {
        const display = linkDisplayText(n.attrs.target)
        const shown = n.attrs.label || display
        dom.textContent = shown
        dom.dataset.target = n.attrs.target
        if (shown !== display) {
          dom.title = display
          dom.setAttribute('aria-label', display)
        } else {
          dom.removeAttribute('title')
          dom.removeAttribute('aria-label')
        }
      }
      show(node)
      let current = node
      dom.addEventListener('click', (e) => {
        e.preventDefault()
        navigateWikiLink(editor, current.attrs.target)
      })
      return {
        dom,
        update: (n) => {
          if (n.type !== node.type) return false
          current = n
          show(n)
          return true
        },
      }
    }
  },
  addInputRules() {
    return [
      new InputRule({
        find: /(?<!!)\[\[([^\]|]+)(?:\|([^\]]*))?\]\]$/,
        handler: ({ state, range, match }) => {
          const target = match[1].trim()
          if (!target) return null
          state.tr.replaceWith(range.from, range.to, this.type.create({ target, label: match[2]?.trim() || null }))
        },
      }),
    ]
  },
  addKeyboardShortcuts() {
    const removeNear = (before: boolean) => () => {
      const { $from, empty } = this.editor.state.selection
      if (!empty) return false
      const node = before ? $from.nodeBefore : $from.nodeAfter
      if (node?.type !== this.type) return false
      const from = before ? $from.pos - node.nodeSize : $from.pos
      this.editor.view.dispatch(this.editor.state.tr.delete(from, from + node.nodeSize))
      return true
    }
    // Enter on a selected link follows it, as a click does.
    const follow = () => {
      const sel = this.editor.state.selection
      if (!(sel instanceof NodeSelection) || sel.node.type !== this.type) return false
      navigateWikiLink(this.editor, sel.node.attrs.target)
      return true
    }
    return { Backspace: removeNear(true), Delete: removeNear(false), Enter: follow }
  },
  addStorage() {
    const serialize: NodeWriter = (state, node) => {
      const { target, label } = node.attrs
      state.write(label && label !== target ? `[[${target}|${label}]]` : `[[${target}]]`)
    }
    return { markdown: { serialize, parse: { setup } } satisfies MarkdownStorage }
  },
})
