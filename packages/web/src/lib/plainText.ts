// The plain text of one Markdown line, for previews, titles, search and outlines.
import i18next from 'i18next'

// Protected runs (escaped punctuation, code spans, link targets shown as text)
// sit in the text as private-use markers until the end, so no later rule
// touches them.
const MARK_OPEN = '\uE000'
const MARK_CLOSE = '\uE001'
const MARKED = /\uE000(\d+)\uE001/g

const ESCAPED = /\\([!-/:-@[-`{-~])/g
const CODE_SPAN = /(?<!`)(`+)([^`]|[^`][\s\S]*?[^`])\1(?!`)/g
const PREFIX = /^(?:>[ \t]?|[-*+][ \t]+|\d+[.)][ \t]+|#{1,6}(?:[ \t]+|$)|\[![\w-]+(?:\|[^\]]*)?\][+-]?[ \t]*|\[\^[^\]\s]+\]:[ \t]*|\[[ xX]\][ \t]+)/
// Bracketed text stops at the next "[" and a target at the next "(" outside one level of
// parentheses, so that a construct that never closes is scanned once, not again from every
// later opening (a line is matched in one pass however long it is).
const TARGET = String.raw`\([^()]*(?:\([^()]*\)[^()]*)*\)`
const PICTURE = new RegExp(String.raw`!\[[^[\]]*\]${TARGET}(?:\{[^}\n]*\})?`, 'g')
const ATTACHMENT = /\[[^|[\]\n]*\|[^|[\]\n]*\|([^[\]\n]*)\]\(ml:file\/[0-9a-f-]{36}\)/g
const FOOTNOTE_REF = /\[\^[^[\]]+\]/g
const INLINE_FOOTNOTE = /\^\[[^[\]]*\]/g
const SPOILER = /\|\|(.+?)\|\|/g
const HIGHLIGHT = /==(.+?)==/g
const WIKI_LINK = /\[\[([^[\]|]*)(?:\|([^[\]]*))?\]\]/g
const LINK = new RegExp(String.raw`\[([^[\]]*)\]${TARGET}`, 'g')
const AUTOLINK = /<((?:[a-z][a-z0-9+.-]*:|mailto:)[^<>\s]+)>/gi
const TAG = /<\/?[a-zA-Z][^<>]*>/g
const EMPHASIS = /[*_~]+/g
const ENTITY = /&(?:(lt|gt|amp|quot|apos|nbsp)|#(\d+)|#[xX]([0-9a-fA-F]+));/g
const WORD_CHAR = /[\p{L}\p{N}]/u
const SPACE = /\s/

const NAMED: Record<string, string> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'", nbsp: '\u00A0' }

/** The kind of an attached file, as a list shows it in place of its reference. */
export function fileKindLabel(mime: string): string {
  const m = mime.toLowerCase()
  if (m.startsWith('audio/')) return i18next.t('shell:fileTypes.audioRecording')
  if (m.startsWith('video/')) return i18next.t('shell:fileTypes.video')
  if (m.startsWith('image/')) return i18next.t('shell:fileTypes.image')
  if (m.includes('pdf')) return i18next.t('shell:fileTypes.pdfDocument')
  return i18next.t('shell:fileTypes.attachment')
}

function codePoint(n: number): string {
  return Number.isInteger(n) && n > 0 && n <= 0x10ffff && !(n >= 0xd800 && n <= 0xdfff) ? String.fromCodePoint(n) : '\uFFFD'
}

/** The text without its HTML comments; one left open runs on to the end and stays. */
function dropComments(text: string): string {
  let out = ''
  let at = 0
  for (;;) {
    const open = text.indexOf('<!--', at)
    const close = open < 0 ? -1 : text.indexOf('-->', open + 4)
    if (close < 0) return out + text.slice(at)
    out += text.slice(at, open)
    at = close + 3
  }
}

function stripEmphasis(text: string): string {
  return text.replace(EMPHASIS, (run, at: number) => {
    const before = text[at - 1] ?? ''
    const after = text[at + run.length] ?? ''
    if (SPACE.test(before) && SPACE.test(after)) return run
    if (run === '~') return run
    if (/^_+$/.test(run) && WORD_CHAR.test(before) && WORD_CHAR.test(after)) return run
    return ''
  })
}

/** The plain text of a Markdown line; `kindOf` names an attachment by its MIME type. */
export function plainText(line: string, kindOf: (mime: string) => string = fileKindLabel): string {
  const kept: string[] = []
  const protect = (s: string) => `${MARK_OPEN}${kept.push(s) - 1}${MARK_CLOSE}`

  let text = line.replace(ESCAPED, (_, ch: string) => protect(ch))
  text = text.replace(CODE_SPAN, (_, _ticks: string, inner: string) =>
    protect(inner.length > 2 && inner.startsWith(' ') && inner.endsWith(' ') ? inner.slice(1, -1) : inner),
  )
  for (let prev = ''; prev !== text; ) {
    prev = text
    text = text.replace(/^[ \t]+/, '').replace(PREFIX, '')
  }
  text = text
    .replace(PICTURE, '')
    .replace(ATTACHMENT, (_, mime: string) => protect(kindOf(mime)))
    .replace(INLINE_FOOTNOTE, '')
    .replace(FOOTNOTE_REF, '')
    .replace(SPOILER, () => '•••')
    .replace(HIGHLIGHT, '$1')
    .replace(WIKI_LINK, (_, target: string, label?: string) => protect(label ?? target))
    .replace(LINK, '$1')
    .replace(AUTOLINK, (_, address: string) => protect(address))
  text = dropComments(text).replace(TAG, '')
  text = stripEmphasis(text).replace(/\\$/, '')
  text = text.replace(ENTITY, (_, name?: string, dec?: string, hex?: string) =>
    name ? NAMED[name] : codePoint(dec !== undefined ? Number(dec) : parseInt(hex!, 16)),
  )
  // Restoring may reveal markers inside restored runs (a label holding an escape), so repeat.
  for (let prev = ''; prev !== text; ) {
    prev = text
    text = text.replace(MARKED, (_, i: string) => kept[Number(i)])
  }
  return text.trim()
}
