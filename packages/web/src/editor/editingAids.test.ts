// @vitest-environment jsdom
import type { Editor } from '@tiptap/core'
import { TextSelection } from '@tiptap/pm/state'
import { afterEach, describe, expect, it } from 'vitest'
import { dropNeedlessEscapes, isUrlLike, normalizeAddress, pastedMarkdown, pastedParagraphs, type Spacing } from './clipboard'
import { copyText, sortLines, sortLinesPlan } from './editingAids'
void pastedMarkdown
import { editorExtensions, EDITOR_PARSE_OPTIONS } from './extensions'
import { serializeMarkdown } from './markdownWriter'
import { Editor as TiptapEditor } from '@tiptap/core'

// jsdom has no ClipboardEvent; ProseMirror's pasteText makes one.
if (typeof ClipboardEvent === 'undefined')
  Object.assign(globalThis, { ClipboardEvent: class extends Event { clipboardData = null } })

let editor: Editor | null = null
afterEach(() => {
  editor?.destroy()
  editor = null
})

function open(markdown: string, options: { spacing?: Spacing; typedSymbols?: boolean } = {}): Editor {
  const extensions = editorExtensions({ typedSymbols: options.typedSymbols }).map((e) =>
    e.name === 'editingAids' ? e.configure({ typedSymbols: () => !!options.typedSymbols, spacing: () => options.spacing ?? 'normal' }) : e,
  )
  editor = new TiptapEditor({ extensions, content: markdown, parseOptions: EDITOR_PARSE_OPTIONS })
  return editor
}

const paragraphs = (e: Editor) => {
  const out: string[] = []
  e.state.doc.forEach((n) => out.push(n.textContent))
  return out
}

function selectAll(e: Editor): void {
  e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, 1, e.state.doc.content.size - 1)))
}

/** A paste event with only plain text on the clipboard, as the browser sends it. */
function paste(e: Editor, text: string): void {
  const event = new Event('paste', { bubbles: true, cancelable: true })
  Object.defineProperty(event, 'clipboardData', { value: { getData: (type: string) => (type === 'text/plain' ? text : ''), files: [], types: ['text/plain'] } })
  e.view.dom.dispatchEvent(event)
}

/** Puts the caret right after the (last) link's text. */
function caretAfterLink(e: Editor): void {
  let end = 0
  e.state.doc.descendants((n, pos) => {
    if (n.isText && n.marks.some((m) => m.type.name === 'link')) end = pos + n.nodeSize
  })
  e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, end)))
}

/** Types text at the caret the way the keyboard does, so input rules run. */
function type(e: Editor, text: string): void {
  for (const ch of text) {
    const { from, to } = e.state.selection
    const handled = e.view.someProp('handleTextInput', (f) => f(e.view, from, to, ch, () => e.state.tr.insertText(ch, from, to)))
    if (!handled) e.view.dispatch(e.state.tr.insertText(ch, from, to))
  }
}


describe('copying', () => {
  it.each<[string, Spacing, 'plain' | 'markdown', string]>([
    ['a\n\nb', 'compact', 'markdown', 'a\nb'],
    ['a\n\nb', 'normal', 'markdown', 'a\n\nb'],
    ['a\n\nb', 'compact', 'plain', 'a\nb'],
    ['a\n\nb', 'normal', 'plain', 'a\n\nb'],
    ['a\\*b', 'normal', 'markdown', 'a*b'],
    ['**bold** and *it*', 'normal', 'markdown', '**bold** and *it*'],
    ['**bold** and *it*', 'normal', 'plain', 'bold and it'],
    ['1. one\n2. two\n\n- x\n  - y', 'normal', 'plain', '1. one\n2. two\n\nx\n  y'],
    ['| a | b |\n| --- | --- |\n| c  d | e |', 'normal', 'plain', 'a\tb\nc d\te'],
    ['x\n\n```\n\\*kept\n```', 'normal', 'markdown', 'x\n\n```\n\\*kept\n```'],
    // Plain paragraphs are escaped as the writer escapes text: they paste back as they were.
    ['\\*not emphasis\\*', 'normal', 'markdown', '*not emphasis\\*'],
    ['\\# not a heading\n\n1\\. not a list', 'compact', 'markdown', '\\# not a heading\n1\\. not a list'],
    ['\\_a\\_ and \\[b\\](c)', 'normal', 'markdown', '_a\\_ and [b\\](c)'],
  ])('%j in %s as %s', (markdown, spacing, form, text) => {
    const e = open(markdown, { spacing })
    selectAll(e)
    expect(copyText(e, form, spacing)).toBe(text)
  })

  it.each(['\\*not emphasis\\*', '\\# not a heading', '\\_a\\_ and \\[b\\](c) and `x`'.replace(/`/g, '\\`')])('%j copied as Markdown pastes back as the same text', (markdown) => {
    const e = open(markdown, { spacing: 'normal' })
    selectAll(e)
    const copied = copyText(e, 'markdown', 'normal')
    const back = open(copied, { spacing: 'normal' })
    expect(back.state.doc.textContent).toBe(e.state.doc.textContent)
  })

  // In line mode the two paragraphs are one paragraph of two lines.
  it.each<[Spacing, string, string[]]>([
    ['normal', '0.75em', ['P', 'P', 'UL']],
    ['compact', '0px', ['P', 'UL']],
  ])('the HTML flavour marks every top-level element as ours (%s spacing)', (spacing, margin, tags) => {
    const e = open('one\n\n&nbsp;\n\n- item', { spacing })
    const { dom } = e.view.serializeForClipboard(e.state.doc.slice(0, e.state.doc.content.size))
    const top = [...dom.children] as HTMLElement[]
    expect(top.map((el) => el.tagName)).toEqual(tags)
    expect(top.every((el) => el.hasAttribute('data-ml-copy'))).toBe(true)
    expect(top[0].style.marginTop).toBe(margin)
  })

  it('keeps escapes that change the rendering', () => {
    expect(dropNeedlessEscapes('\\*not emphasis\\*')).toBe('*not emphasis\\*')
    expect(dropNeedlessEscapes('1\\. not a list')).toBe('1\\. not a list')
    expect(dropNeedlessEscapes('a &amp; b &lt;i&gt;')).toBe('a & b <i&gt;')
    expect(dropNeedlessEscapes('x\\~y~z')).toBe('x\\~y~z')
  })

  it('renders only the block around each escape', () => {
    const long = Array.from({ length: 2000 }, (_, i) => `para ${i} a\\*b`).join('\n\n')
    const t0 = performance.now()
    const out = dropNeedlessEscapes(long)
    expect(out.split('\n\n')[1999]).toBe('para 1999 a*b')
    // 2,000 small blocks: far below one whole-text render per escape.
    expect(performance.now() - t0).toBeLessThan(5000)
  })
})

describe('pasting text', () => {
  it.each<[string, Spacing, string[]]>([
    ['one\n\n\ntwo', 'normal', ['one', '', 'two']],
    ['one\n\n\ntwo', 'compact', ['one', '', '', 'two']],
    ['\n\none\n\ntwo\n\n', 'normal', ['one', 'two']],
  ])('%j as Markdown in %s spacing', (text, spacing, expected) => {
    const e = open('', { spacing })
    e.commands.focus('start')
    paste(e, text)
    expect(paragraphs(e).filter((p, i, all) => !(i === all.length - 1 && p === '' && expected.at(-1) !== ''))).toEqual(expected)
  })

  it.each([
    ['See [the `npm ci` docs](https://docs.npmjs.com/cli/ci) and **`x`** first.'],
    ['[`foo()`](https://example.org/docs) and ~~`old` way~~, *an `a` b*'],
  ])('%j pasted as Markdown keeps its links and marks after an edit and a reopen', (markdown) => {
    const e = open('', { spacing: 'normal' })
    e.commands.focus('start')
    paste(e, markdown)
    const marks = (doc: typeof e.state.doc) => {
      const out: string[] = []
      doc.descendants((n) => {
        if (n.isText) out.push(`${n.text} ${n.marks.map((m) => m.type.name + (m.attrs.href ? `(${m.attrs.href})` : '')).join('+')}`)
      })
      return out
    }
    const pasted = marks(e.state.doc)
    // The code keeps the link around it.
    expect(pasted.filter((m) => m.includes('code') && m.includes('link(')), JSON.stringify(pasted)).toHaveLength(1)
    // A character typed at the end and removed, then the save and a reopen of what was saved.
    e.commands.focus('end')
    type(e, 'z')
    e.commands.deleteRange({ from: e.state.selection.from - 1, to: e.state.selection.from })
    const saved = serializeMarkdown(e.state.doc)
    expect(saved).toBe(markdown)
    expect(marks(open(saved, { spacing: 'normal' }).state.doc)).toEqual(pasted)
  })

  it.each<[string, Spacing, string[][]]>([
    ['a\nb\n\n\nc', 'normal', [['a', 'b'], [], ['c']]],
    ['a\nb\n\nc', 'normal', [['a', 'b'], ['c']]],
    ['a\nb\n\nc', 'compact', [['a'], ['b'], [], ['c']]],
  ])('%j as text in %s spacing', (text, spacing, expected) => {
    expect(pastedParagraphs(text, spacing)).toEqual(expected)
  })
})

describe('copying and pasting HTML between editors', () => {
  type Block = string | { text: string; align?: string } | ['a', 'b']
  const doc = (blocks: Block[]) => ({
    type: 'doc',
    content: blocks.map((b) => {
      if (Array.isArray(b)) return { type: 'paragraph', content: [{ type: 'text', text: b[0] }, { type: 'hardBreak' }, { type: 'text', text: b[1] }] }
      const { text, align } = typeof b === 'string' ? { text: b, align: undefined } : b
      return { type: 'paragraph', attrs: align ? { textAlign: align } : {}, content: text ? [{ type: 'text', text }] : [] }
    }),
  })
  const blocksOf = (e: Editor) => {
    const out: string[] = []
    e.state.doc.forEach((n) => {
      const lines: string[] = ['']
      n.forEach((c) => (c.type.name === 'hardBreak' ? lines.push('') : (lines[lines.length - 1] += c.text ?? '')))
      out.push(lines.join('|') + (n.attrs.textAlign ? `@${n.attrs.textAlign}` : ''))
    })
    return out
  }
  const copyHtml = (e: Editor) => {
    selectAll(e)
    const wrap = document.createElement('div')
    wrap.append(e.view.serializeForClipboard(e.state.selection.content()).dom)
    return wrap.innerHTML
  }

  it.each<[string, Spacing, Block[], { lines: number; line: number; end: number; p: number }, string[]]>([
    ['lines with blank ones, the last one empty', 'compact', ['one', '', 'two', ''], { lines: 1, line: 3, end: 1, p: 0 }, ['one', '', 'two', '']],
    ['a line of two parts', 'compact', ['before', ['a', 'b'], 'after'], { lines: 0, line: 0, end: 0, p: 1 }, ['before', 'a|b', 'after']],
    ['lines of another alignment apart', 'tight', ['x', 'y', { text: 'z', align: 'center' }], { lines: 1, line: 1, end: 0, p: 0 }, ['x', 'y', 'z@center']],
    ['paragraphs in normal spacing', 'normal', ['one', 'two'], { lines: 0, line: 0, end: 0, p: 0 }, ['one', 'two']],
  ])('%s (%s)', (_, spacing, blocks, marks, pasted) => {
    const from = open('', { spacing })
    from.commands.setContent(doc(blocks))
    const html = copyHtml(from)
    const parsed = new DOMParser().parseFromString(html, 'text/html')
    const count = (selector: string) => parsed.querySelectorAll(selector).length
    expect({ lines: count('p[data-ml-lines]'), line: count('br[data-ml-line]'), end: count('br[data-ml-end]'), p: count('div[data-ml-p]') }).toEqual(marks)
    from.destroy()
    const to = open('', { spacing })
    to.view.pasteHTML(html)
    expect(blocksOf(to)).toEqual(pasted)
  })
})

describe('pasting HTML in line mode', () => {
  /** A paste event with both flavours, as the browser sends it. */
  function pasteBoth(e: Editor, html: string, text: string): void {
    const event = new Event('paste', { bubbles: true, cancelable: true })
    const get = (type: string) => (type === 'text/html' ? html : type === 'text/plain' ? text : '')
    Object.defineProperty(event, 'clipboardData', { value: { getData: get, files: [], types: ['text/html', 'text/plain'] } })
    e.view.dom.dispatchEvent(event)
  }
  const blocks = (e: Editor) => {
    const out: string[] = []
    e.state.doc.forEach((n) => {
      const inner: string[] = []
      n.forEach((c) => void inner.push(c.textContent))
      out.push(n.type.name === 'paragraph' ? n.textContent : `${n.type.name}: ${inner.join('|')}`)
    })
    return out
  }

  it.each<[string, Spacing, string, string, string[]]>([
    ['a margin between paragraphs is a blank line', 'compact', '<p style="margin: 0 0 12px">a</p><p>b</p>', 'a\nb', ['a', '', 'b']],
    ['a blank line in the plain flavour too', 'tight', '<div><p>a</p><p>b</p></div>', 'a\n\nb', ['a', '', 'b']],
    ['without either, none', 'compact', '<p>a</p><p>b</p>', 'a\nb', ['a', 'b']],
    ['in normal spacing, none', 'normal', '<p style="margin-bottom: 12px">a</p><p>b</p>', 'a\n\nb', ['a', 'b']],
    ['not inside a quote', 'compact', '<blockquote><p style="margin-bottom: 12px">a</p><p>b</p></blockquote>', 'a\n\nb', ['blockquote: a|b', '']],
  ])('%s', (_, spacing, html, text, expected) => {
    const e = open('', { spacing })
    pasteBoth(e, html, text)
    expect(blocks(e)).toEqual(expected)
  })
})

describe('links', () => {
  it.each<[string, boolean]>([
    ['example.com', true],
    ['https://x.org/a b', true],
    ['mailto:me@example.com', true],
    ['tel:+123', true],
    ['ftp://files', true],
    ['hello', false],
    ['a.b', false],
    ['javascript:alert(1)', false],
  ])('%s is URL-like: %s', (text, like) => {
    expect(isUrlLike(text)).toBe(like)
  })

  it.each<[string, string]>([
    ['example.com', 'https://example.com'],
    [' https://x.org/a b ', 'https://x.org/a%20b'],
    ['/local', '/local'],
    ['#top', '#top'],
    ['mailto:me@x.org', 'mailto:me@x.org'],
  ])('normalises %j', (text, address) => {
    expect(normalizeAddress(text)).toBe(address)
  })

  it.each<[string, string]>([
    ['[x](example.com)', '[x](https://example.com)'],
    ['[x](https://a.org)', '[x](https://a.org)'],
    ['[x](javascript:alert)', '\\[x\\](javascript:alert)'],
    ['![x](example.com)', '!\\[x\\](example.com)'],
  ])('typing %s', (typed, markdown) => {
    const e = open('')
    e.commands.focus('end')
    type(e, typed)
    expect(serializeMarkdown(e.state.doc).split('\n')[0]).toBe(markdown)
  })
})

describe('link text that follows its address', () => {
  it.each<[string, string, string]>([
    ['[example.com](https://example.com)', '/docs', '[example.com/docs](https://example.com/docs)'],
    ['[click here](https://example.com)', 'x', '[click here](https://example.com)x'],
    ['[example.com](https://example.com)', ' next', '[example.com](https://example.com) next'],
  ])('typing %s then %j', (markdown, typed, expected) => {
    const e = open(markdown)
    caretAfterLink(e)
    type(e, typed)
    expect(serializeMarkdown(e.state.doc).split('\n')[0]).toBe(expected)
  })

  it.each<[string, string, string, number, string]>([
    ['an autolink: a character typed and removed leaves it as it was', '<https://example.org/a*b_c_>', 'Ω', 1, '<https://example.org/a*b_c_>'],
    ['an address shortened', '[example.com/docs](https://example.com/docs)', '', 5, '[example.com](https://example.com)'],
    ['a link with its own text keeps its address', '[click here](https://example.com)', '', 5, '[click](https://example.com)'],
  ])('%s', (_name, markdown, typed, removed, expected) => {
    const e = open(markdown)
    caretAfterLink(e)
    type(e, typed)
    // Removed one at a time, as Backspace does.
    for (let i = 0; i < removed; i++) e.view.dispatch(e.state.tr.delete(e.state.selection.from - 1, e.state.selection.from))
    expect(serializeMarkdown(e.state.doc).split('\n')[0]).toBe(expected)
  })
})

describe('typed symbols', () => {
  it.each<[string, boolean, string]>([
    ['a -> b', true, 'a → b'],
    ['a -> b', false, 'a -> b'],
    ['x >= y != z <= w => v <- u', true, 'x ≥ y ≠ z ≤ w ⇒ v ← u'],
    ['`a -> b', true, '`a -> b'],
    ['see http://a.b/c->d', true, 'see http://a.b/c->d'],
  ])('%j with symbols %s', (typed, on, text) => {
    const e = open('', { typedSymbols: on })
    e.commands.focus('end')
    type(e, typed)
    expect(e.state.doc.firstChild!.textContent).toBe(text)
  })
})

describe('sorting lines', () => {
  it('sorts "b", "10", "2", "a" ascending, then offers descending', () => {
    const e = open('b\n\n10\n\n2\n\na', { spacing: 'compact' })
    selectAll(e)
    const plan = sortLinesPlan(e.state, 'en')!
    expect(plan.descending).toBe(false)
    sortLines(e, plan)
    expect(paragraphs(e).slice(0, 4)).toEqual(['2', '10', 'a', 'b'])
    selectAll(e)
    expect(sortLinesPlan(e.state, 'en')!.descending).toBe(true)
  })

  it('task items sort unchecked first when checked tasks sink; blank ends of the selection are left out', () => {
    const e = open('- [x] b\n- [ ] c\n- [ ] a')
    e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, 1, e.state.doc.content.size - 1)))
    const sunk = sortLinesPlan(e.state, 'en', true)!
    expect(sunk.blocks.map((b) => [b.attrs.checked, b.textContent])).toEqual([
      [false, 'a'],
      [false, 'c'],
      [true, 'b'],
    ])
    expect(sortLinesPlan(e.state, 'en', false)!.blocks.map((b) => b.textContent)).toEqual(['a', 'b', 'c'])
  })

  it('offers nothing inside one block, for mixed blocks, or when nothing would change', () => {
    const one = open('just one line here')
    one.view.dispatch(one.state.tr.setSelection(TextSelection.create(one.state.doc, 2, 8)))
    expect(sortLinesPlan(one.state, 'en')).toBeNull()
    one.destroy()
    const mixed = open('# b\n\na')
    selectAll(mixed)
    expect(sortLinesPlan(mixed.state, 'en')).toBeNull()
    mixed.destroy()
    const same = open('a\n\na')
    selectAll(same)
    expect(sortLinesPlan(same.state, 'en')).toBeNull()
    editor = same
  })
})
