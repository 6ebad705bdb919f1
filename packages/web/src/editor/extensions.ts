// The editor's extensions in their order (later ones win where two define the
// same thing), and the bridge that makes tiptap-markdown read through our
// normalisation and write through `serializeMarkdown`.
import { Extension, type Extensions } from '@tiptap/core'
import { InvisibleCharacters } from '@tiptap/extension-invisible-characters'
import { TextAlign } from '@tiptap/extension-text-align'
import { Color, FontFamily, FontSize } from '@tiptap/extension-text-style'
import { Placeholder } from '@tiptap/extensions'
import type { Fragment, Node as PMNode } from '@tiptap/pm/model'
import { StarterKit } from '@tiptap/starter-kit'
import i18next from 'i18next'
import type MarkdownIt from 'markdown-it'
import { Markdown } from 'tiptap-markdown'
import { Callout, CalloutTitle } from './callout'
import { CalloutPicker } from './calloutPicker'
import { BodyKeys } from './bodyKeys'
import { PasteStyles } from './pasteStyles'
import { StyleCommands } from './styleCommands'
import { LoadCleanups, PlainEscape, TrailingParagraph } from './cleanups'
import { CodeBlock } from './codeBlock'
import { FootnoteKit } from './footnotes'
import { Code, HardBreak, Heading, Highlight, Link, Paragraph, Spoiler, Subscript, Superscript, Text, TextStyle, Underline } from './inlineForms'
import { Kanban } from './kanban'
import { registerEditorWriters, setupOnce } from './markdownForms'
import { readMarkdown } from './markdownReader'
import { serializeMarkdown, shrinkMediaGaps } from './markdownWriter'
import { outsideFences } from './outline'
import { BlockMath, InlineMath } from './math'
import { setupMarkRuns } from './markRuns'
import { boundQuoteDepth } from './quoteDepth'
import { Attachment, Image } from './media'
import { Table, TableCell, TableHeader, TableRow } from './table'
import { TableTools } from './tableTools'
import { EditingAids } from './editingAids'
import { LinkOpening } from './linkOpening'
import { LongBody } from './longBody'
import { FaviconChips } from './faviconChips'
import { AddLine } from './addLine'
import { TaskItem, TaskList, TaskListInputRule } from './taskList'
import { WikiLink } from './wikiLink'
import { WikiLinkSuggestion } from './wikiLinkSuggestion'

/**
 * A task line with nothing after its box gets a zero-width space, so it reads as a task item;
 * such a line in fenced code is code, and stays as it is.
 */
const EMPTY_TASK_LINE = /^([ \t]*[-*+] \[[ xX]\])[ \t]*$/gm
const markEmptyTasks = (text: string) => text.replace(EMPTY_TASK_LINE, '$1 \u200b')

/** The text as the reader gets it: empty task lines marked, media gaps shrunk, quotes past the reader's depth as text. */
export function normaliseForReading(markdown: string): string {
  return boundQuoteDepth(shrinkMediaGaps(outsideFences(markdown.replace(/\r\n?/g, '\n'), markEmptyTasks)))
}

interface MarkdownBridgeStorage {
  parser: Parameters<typeof readMarkdown>[1] & { parse(content: unknown, options?: { inline?: boolean }): unknown }
  serializer: { serialize(content: PMNode | Fragment): string }
  getMarkdown(): string
}

/** Runs before tiptap-markdown reads the initial content (a higher priority). */
export const MarkdownBridge = Extension.create({
  name: 'markdownBridge',
  priority: 1000,
  onBeforeCreate() {
    registerEditorWriters(this.editor)
  },
  // The reader's own rules, set up before it reads the initial content.
  addStorage() {
    return { markdown: { parse: { setup: (md: MarkdownIt) => setupOnce(md, 'mlMarkRuns', setupMarkRuns) } } }
  },
})

/**
 * tiptap-markdown, reading through our normalisation and, for whole documents,
 * `readMarkdown` (one DOM, no HTML text in between), and writing through
 * `serializeMarkdown`. A paste (an inline read) keeps its own reader.
 */
const EditorMarkdown = Markdown.extend({
  onBeforeCreate() {
    const options = this.editor.options as typeof this.editor.options & { initialContent?: unknown }
    const content = options.content
    // The parent makes the reader and would read the initial content; it is read below instead.
    options.content = null
    this.parent?.({ editor: this.editor })
    const storage = (this.editor.storage as unknown as { markdown: MarkdownBridgeStorage }).markdown
    const parser = storage.parser
    const parseInline = parser.parse.bind(parser)
    parser.parse = (text, how) => {
      if (typeof text !== 'string') return text
      const markdown = normaliseForReading(text)
      return how?.inline ? parseInline(markdown, how) : readMarkdown(this.editor, parser, markdown)
    }
    storage.serializer = { serialize: (doc) => serializeMarkdown(doc) }
    storage.getMarkdown = () => serializeMarkdown(this.editor.state.doc)
    options.initialContent = content
    options.content = parser.parse(content) as typeof content
  },
})

/** Spaces in text are kept as written: two spaces are written back as a space and a no-break space. */
export const EDITOR_PARSE_OPTIONS = { preserveWhitespace: true } as const

export interface EditorExtensionOptions {
  placeholder?: string
  sinkCheckedTasks?: boolean
  showInvisibles?: boolean
  /** Typed "->" and friends become arrows and signs. */
  typedSymbols?: boolean
}

export function editorExtensions(options: EditorExtensionOptions = {}): Extensions {
  const t = (key: string) => i18next.t(key)
  return [
    MarkdownBridge,
    // 1. What remains of the starter kit.
    StarterKit.configure({
      codeBlock: false,
      link: false,
      underline: false,
      trailingNode: false,
      listKeymap: false,
      paragraph: false,
      heading: false,
      hardBreak: false,
      text: false,
      document: false,
      dropcursor: { width: 2, color: 'var(--color-accent, #4f46e5)' },
      code: false,
    }),
    // 2. Text blocks and styles.
    Code.configure({ HTMLAttributes: { title: i18next.t('editor:inlineCode.copyHint', { key: 'Ctrl' }) } }),
    Paragraph,
    Heading,
    HardBreak,
    Text,
    Underline,
    TextStyle,
    Color,
    FontSize,
    FontFamily,
    // 3.
    Placeholder.configure({
      // Empty callout titles show their type's name from the callout's own view.
      placeholder: ({ node }) =>
        node.type.name === 'calloutTitle'
          ? ''
          : node.type.name === 'codeBlock'
          ? node.attrs.language === 'copy'
            ? t('editor:copyBox.placeholder')
            : t('editor:codeBlock.placeholder')
          : (options.placeholder ?? t('editor:placeholder')),
    }),
    // 4.
    Link,
    // 5.
    TaskList,
    TaskItem.configure({ nested: true, sinkChecked: options.sinkCheckedTasks !== false } as never),
    TaskListInputRule,
    // 6.
    Table,
    TableRow,
    TableCell,
    TableHeader,
    TableTools,
    // 7.
    Image,
    Attachment,
    // 8.
    WikiLink,
    WikiLinkSuggestion,
    CalloutTitle,
    Callout,
    CalloutPicker,
    Kanban,
    ...FootnoteKit,
    // 9.
    TrailingParagraph,
    PlainEscape,
    LoadCleanups,
    // 10.
    CodeBlock,
    Highlight,
    Spoiler,
    StyleCommands,
    // 11.
    Superscript,
    Subscript,
    InlineMath,
    BlockMath,
    TextAlign.extend({
      // Centre, right and justify have shortcuts; left alignment is no attribute and has none.
      addKeyboardShortcuts() {
        return {
          'Mod-Shift-e': () => this.editor.commands.toggleTextAlign('center'),
          'Mod-Shift-r': () => this.editor.commands.toggleTextAlign('right'),
          'Mod-Shift-j': () => this.editor.commands.toggleTextAlign('justify'),
        }
      },
    }).configure({ types: ['heading', 'paragraph', 'image'] }),
    BodyKeys,
    LongBody,
    EditingAids.configure({ typedSymbols: () => !!options.typedSymbols }),
    LinkOpening,
    FaviconChips,
    AddLine,
    PasteStyles,
    ...(options.showInvisibles ? [InvisibleCharacters.configure({ visible: true, injectCSS: false })] : []),
    EditorMarkdown.configure({
      html: true,
      breaks: true,
      linkify: false,
      tightLists: true,
      bulletListMarker: '-',
      transformPastedText: true,
      transformCopiedText: true,
    }),
  ]
}
