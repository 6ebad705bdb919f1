// The plain DOM view of code blocks: the language menu, the wrap and copy
// buttons, and folding of long blocks.
import type { Editor } from '@tiptap/core'
import type { Node as PMNode } from '@tiptap/pm/model'
import type { NodeView } from '@tiptap/pm/view'
import i18next from 'i18next'
import { matchText } from '@/lib/textMatch'
import { codeWrap, onCodeWrapChange, setCodeWrap } from '@/looks/theme'
import { CODE_LANGUAGES, languageLabel } from './codeLanguages'

export const LAST_LANGUAGE_KEY = 'marrowleaf.codeLanguage'
export const FOLD_ABOVE_LINES = 30
export const FOLDED_LINES = 20
const COPIED_MS = 1500

export function lastCodeLanguage(): string | null {
  try {
    return localStorage.getItem(LAST_LANGUAGE_KEY)
  } catch {
    return null
  }
}

const t = (key: string, options?: Record<string, unknown>) => i18next.t(key, options)

function button(className: string, text: string): HTMLButtonElement {
  const b = document.createElement('button')
  b.type = 'button'
  b.className = className
  b.textContent = text
  b.addEventListener('mousedown', (e) => e.preventDefault())
  return b
}

interface Row {
  name: string
  label: string
}

/** The rows of the language menu for a search: plain text first, then the languages ranked. */
export function languageRows(query: string): Row[] {
  const all: Row[] = [{ name: 'plaintext', label: t('editor:codeBlock.plainText') }, ...CODE_LANGUAGES.map((l) => ({ name: l.name, label: l.label }))]
  const q = query.trim()
  if (!q) return all
  return all
    .map((row, i) => {
      const a = matchText(row.label, q)
      const b = matchText(row.name, q)
      const level = Math.max(a?.level ?? 0, b?.level ?? 0)
      return { row, i, level }
    })
    .filter((x) => x.level > 0)
    .sort((a, b) => b.level - a.level || a.i - b.i)
    .map((x) => x.row)
}

function languageMenu(current: string, choose: (name: string) => void, close: () => void): HTMLElement {
  const menu = document.createElement('div')
  menu.className = 'ml-code-language-menu'
  menu.setAttribute('role', 'dialog')
  const search = document.createElement('input')
  search.type = 'search'
  search.placeholder = t('editor:codeBlock.searchLanguages')
  search.setAttribute('aria-label', t('editor:codeBlock.searchLanguages'))
  const list = document.createElement('div')
  list.setAttribute('role', 'listbox')
  let rows: Row[] = []
  let selected = 0
  const draw = () => {
    rows = languageRows(search.value)
    selected = Math.min(selected, Math.max(0, rows.length - 1))
    if (!rows.length) {
      const none = document.createElement('div')
      none.className = 'ml-code-language-none'
      none.textContent = t('editor:codeBlock.noResults')
      list.replaceChildren(none)
      return
    }
    list.replaceChildren(
      ...rows.flatMap((row, i) => {
        const option = document.createElement('div')
        option.setAttribute('role', 'option')
        option.setAttribute('aria-selected', String(i === selected))
        option.className = `ml-code-language-option${row.name === current ? ' is-current' : ''}${i === selected ? ' is-selected' : ''}`
        option.textContent = row.label
        option.addEventListener('mousedown', (e) => {
          e.preventDefault()
          choose(row.name)
        })
        const separator = !search.value.trim() && i === 8 ? [Object.assign(document.createElement('hr'), { className: 'ml-code-language-separator' })] : []
        return [option, ...separator]
      }),
    )
  }
  search.addEventListener('input', () => {
    selected = 0
    draw()
  })
  search.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault()
      if (rows.length) selected = (selected + (e.key === 'ArrowDown' ? 1 : -1) + rows.length) % rows.length
      draw()
    } else if (e.key === 'Enter') {
      e.preventDefault()
      if (rows[selected]) choose(rows[selected].name)
    } else if (e.key === 'Escape') {
      e.preventDefault()
      e.stopPropagation()
      // The first Escape clears the search, the second closes.
      if (search.value) {
        search.value = ''
        draw()
      } else close()
    }
  })
  menu.append(search, list)
  draw()
  queueMicrotask(() => search.focus())
  return menu
}

/** The line (from 0) of an offset in a text. */
function lineAt(text: string, offset: number): number {
  let line = 0
  for (let i = text.indexOf('\n'); i >= 0 && i < offset; i = text.indexOf('\n', i + 1)) line++
  return line
}

export function codeBlockView(node: PMNode, editor: Editor, getPos: () => number | undefined): NodeView {
  const dom = document.createElement('div')
  const bar = document.createElement('div')
  const language = button('ml-code-language', '')
  const wrap = button('ml-code-wrap', '\u21a9')
  const copy = button('ml-code-copy', '\u29c9')
  const pre = document.createElement('pre')
  const code = document.createElement('code')
  const fold = button('ml-code-fold', '')
  let folded = true
  let menu: HTMLElement | null = null
  dom.className = 'ml-code-block'
  bar.className = 'ml-code-bar'
  bar.contentEditable = 'false'
  fold.contentEditable = 'false'
  pre.append(code)
  bar.append(language, wrap, copy)
  dom.append(bar, pre, fold)

  const closeMenu = () => {
    menu?.remove()
    menu = null
    editor.commands.focus()
  }
  const setLanguage = (name: string) => {
    const pos = getPos()
    if (typeof pos === 'number') editor.view.dispatch(editor.state.tr.setNodeAttribute(pos, 'language', name))
    if (name !== 'copy') {
      try {
        localStorage.setItem(LAST_LANGUAGE_KEY, name)
      } catch {
        /* remembered for this page only */
      }
    }
    closeMenu()
  }
  language.addEventListener('click', () => {
    if (menu) return closeMenu()
    menu = languageMenu(node.attrs.language ?? 'plaintext', setLanguage, closeMenu)
    bar.append(menu)
  })
  const showWrap = (on: boolean) => {
    dom.classList.toggle('is-wrapped', on)
    wrap.setAttribute('aria-pressed', String(on))
  }
  wrap.setAttribute('aria-label', t('editor:codeBlock.wrap'))
  wrap.title = t('editor:codeBlock.wrap')
  wrap.addEventListener('click', () => setCodeWrap(!codeWrap()))
  const offWrap = onCodeWrapChange(showWrap)
  showWrap(codeWrap())
  copy.setAttribute('aria-label', t('editor:codeBlock.copy'))
  copy.addEventListener('click', () => {
    const done = (ok: boolean) => {
      copy.textContent = ok ? '\u2713' : '!'
      copy.setAttribute('aria-label', t(ok ? 'editor:codeBlock.copied' : 'editor:codeBlock.copyFailed'))
      setTimeout(() => {
        copy.textContent = '\u29c9'
        copy.setAttribute('aria-label', t('editor:codeBlock.copy'))
      }, COPIED_MS)
    }
    navigator.clipboard.writeText(node.textContent).then(
      () => done(true),
      () => done(false),
    )
  })
  fold.addEventListener('click', () => {
    folded = !folded
    apply(node)
    listen()
  })

  const apply = (n: PMNode) => {
    node = n
    const label = languageLabel(n.attrs.language) ?? t('editor:codeBlock.plainText')
    dom.dataset.language = n.attrs.language ?? ''
    dom.classList.toggle('ml-copy-box', n.attrs.language === 'copy')
    language.textContent = `${label} \u25be`
    language.setAttribute('aria-label', t('editor:codeBlock.language', { name: label }))
    const lines = n.textContent.split('\n').length
    const long = lines > FOLD_ABOVE_LINES
    fold.hidden = !long
    dom.classList.toggle('is-folded', long && folded)
    dom.style.setProperty('--folded-lines', String(FOLDED_LINES))
    fold.textContent = folded ? t('editor:codeBlock.showAll', { count: lines }) : t('editor:codeBlock.showLess')
  }
  apply(node)
  // A caret within two lines of the folded bottom (or below it) unfolds the block.
  const unfoldNearCaret = () => {
    if (!folded || fold.hidden) return
    const pos = getPos()
    const { from } = editor.state.selection
    if (typeof pos !== 'number' || from <= pos || from >= pos + node.nodeSize) return
    if (lineAt(node.textContent, from - pos - 1) < FOLDED_LINES - 2) return
    folded = false
    apply(node)
    listen()
  }
  // Only a folded block listens to the caret.
  let listening = false
  const listen = () => {
    const want = folded && !fold.hidden
    if (want === listening) return
    listening = want
    if (want) editor.on('selectionUpdate', unfoldNearCaret)
    else editor.off('selectionUpdate', unfoldNearCaret)
  }
  listen()
  const inChrome = (target: globalThis.Node) => bar.contains(target) || fold.contains(target)
  return {
    dom,
    contentDOM: code,
    update: (n) => {
      if (n.type !== node.type) return false
      apply(n)
      listen()
      return true
    },
    stopEvent: (e) => inChrome(e.target as globalThis.Node),
    ignoreMutation: (m) => inChrome(m.target as globalThis.Node),
    destroy: () => {
      editor.off('selectionUpdate', unfoldNearCaret)
      offWrap()
      menu?.remove()
    },
  }
}
