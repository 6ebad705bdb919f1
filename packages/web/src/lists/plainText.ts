// The plain text of one Markdown line, for previews, titles, search and outlines.
import i18next from 'i18next'

/** The kind of an attached file, as a list shows it in place of its reference. */
export function fileKindLabel(mime: string): string {
  const type = mime.trim().toLowerCase()
  const key = type.startsWith('audio/')
    ? 'audioRecording'
    : type.startsWith('video/')
      ? 'video'
      : type.startsWith('image/')
        ? 'image'
        : type === 'application/pdf'
          ? 'pdfDocument'
          : 'attachment'
  return i18next.t(`shell:fileTypes.${key}`)
}

const ENTITIES: Record<string, string> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'", nbsp: '\u00a0' }

function decodeEntities(text: string): string {
  return text.replace(/&(?:#(\d+)|#[xX]([0-9a-fA-F]+)|(lt|gt|amp|quot|apos|nbsp));/g, (_, dec?: string, hex?: string, name?: string) => {
    if (name) return ENTITIES[name]
    const code = dec ? Number(dec) : parseInt(hex!, 16)
    return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? String.fromCodePoint(code) : '\ufffd'
  })
}

export function plainText(line: string, kindOf: (mime: string) => string = fileKindLabel): string {
  const kept: string[] = []
  const keep = (text: string) => `\u0001${kept.push(text) - 1}\u0002`
  let s = line
    // Escaped punctuation and code spans are taken as they are.
    .replace(/\\([!-/:-@[-`{-~])/g, (_, ch: string) => keep(ch))
    .replace(/(`+)([^`]|[^`][\s\S]*?[^`])\1(?!`)/g, (_, _ticks: string, code: string) => keep(/^ .* $/.test(code) ? code.slice(1, -1) : code))
  s = s.replace(/^(?:\s*(?:> ?|[-*+] |\d+[.)] ))*/, '')
  s = s.replace(/^#{1,6}(?:\s+|$)/, '')
  s = s.replace(/^\[![\w-]+(?:\|[^\]]*)?\][+-]?\s*/, '')
  s = s.replace(/^\[\^[^\]\s]+\]:\s*/, '')
  s = s.replace(/^\[[ xX]\]\s+/, '')
  s = s
    .replace(/!\[[^\]]*\]\([^)]*\)(?:\{[^}]*\})?/g, '')
    .replace(/\[([^\]|]*)\|([^\]|]*)\|([^\]]*)\]\(ml:file\/[0-9a-f-]{36}\)/g, (_, _name: string, _size: string, mime: string) => keep(kindOf(mime)))
    .replace(/\^\[[^\]]*\]/g, '')
    .replace(/\[\^[^\]\s]+\]/g, '')
    .replace(/\|\|(?!\s)[^|]*?\|\|/g, '\u2022\u2022\u2022')
    .replace(/==([^=]+)==/g, '$1')
    .replace(/\[\[([^\]|]*)(?:\|([^\]]*))?\]\]/g, (_, target: string, label?: string) => (label?.trim() || target).trim())
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/<((?:https?|mailto):[^\s>]+|[^\s@<>]+@[^\s@<>]+)>/g, '$1')
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(/<\/?[a-zA-Z][^>]*>/g, '')
  // Emphasis markers go, except between spaces, a lone "~", or underscores inside a word.
  s = s
    .replace(/(?<![\p{L}\p{N}])_+|_+(?![\p{L}\p{N}])/gu, (run, i: number, all: string) => (all[i - 1] === ' ' && all[i + run.length] === ' ' ? run : ''))
    .replace(/\*+/g, (run, i: number, all: string) => (all[i - 1] === ' ' && all[i + run.length] === ' ' ? run : ''))
    .replace(/~{2,}/g, (run, i: number, all: string) => (all[i - 1] === ' ' && all[i + run.length] === ' ' ? run : ''))
    .replace(/\\$/, '')
  s = decodeEntities(s)
  s = s.replace(/\u0001(\d+)\u0002/g, (_, i: string) => kept[Number(i)])
  return s.trim()
}
