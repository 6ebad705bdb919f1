// Finds Markdown links "[text](target)" and pictures "![text](target)" in a
// text, with the options the callers need, and rebuilds a text with matches replaced.

export interface LinkScanOptions {
  /** Match pictures "![…](…)" only. */
  picture?: boolean
  /** The text must not span lines. */
  oneLine?: boolean
  /** Where the target ends: at ")" ("paren"), at ")" or white space ("space"), at ")" or a line end ("line"). */
  target?: 'paren' | 'space' | 'line'
  targetIs?: RegExp
  textRequired?: boolean
  /** A "[" right after "!" starts no match. */
  notAfterBang?: boolean
  /** A "{…}" right after the ")" is the match's suffix. */
  suffix?: boolean
  /** A line feed right after the match belongs to it. */
  newline?: boolean
  /** CommonMark's rule: parentheses inside the target pair up, so "(a(b))" ends at the second ")". */
  balanced?: boolean
}

export interface LinkMatch {
  start: number
  end: number
  text: string
  target: string
  suffix?: string
  /** A "!" stands right before the "[" (a picture, when not scanning for pictures). */
  bang: boolean
}

const MEDIA_ID = '[0-9a-f-]{36}'

export const LINK_SCAN = {
  storedPictures: { picture: true, targetIs: /^ml:img\// },
  storedFiles: { targetIs: /^ml:file\// },
  storedMedia: { targetIs: new RegExp(`^ml:(?:img|file)/${MEDIA_ID}$`), suffix: true, newline: true },
  filePictures: { picture: true, oneLine: true, targetIs: /^ml:file\// },
  renderPictures: { picture: true, target: 'space', suffix: true },
  linksUpToSpace: { target: 'space', notAfterBang: true },
  httpLinks: { targetIs: /^https?:\/\/\S+$/i, notAfterBang: true },
  linksToLineEnd: { target: 'line', notAfterBang: true },
} satisfies Record<string, LinkScanOptions>

function matchAt(text: string, open: number, o: LinkScanOptions): LinkMatch | null {
  const bang = text[open - 1] === '!'
  const close = text.indexOf('](', open + 1)
  if (close < 0) return null
  const label = text.slice(open + 1, close)
  if (label.includes(']') || label.includes('[')) return null
  if (o.oneLine && label.includes('\n')) return null
  if (o.textRequired && !label.trim()) return null
  let i = close + 2
  const mode = o.target ?? 'paren'
  let depth = 0
  while (i < text.length && (text[i] !== ')' || depth > 0)) {
    if (o.balanced && text[i] === '(') depth++
    else if (text[i] === ')') depth--
    if (mode === 'space' && /\s/.test(text[i])) break
    if (mode === 'line' && text[i] === '\n') break
    i++
  }
  const target = text.slice(close + 2, i)
  if (mode === 'space') {
    if (!target) return null
    // A title may follow the target: the match ends at the ")" on the same line.
    while (i < text.length && text[i] !== ')' && text[i] !== '\n') i++
  }
  let end: number
  if (text[i] === ')') end = i + 1
  else if (mode === 'line' && (i === text.length || text[i] === '\n')) end = i
  else return null
  if (o.targetIs && !o.targetIs.test(target)) return null
  const match: LinkMatch = { start: o.picture ? open - 1 : open, end, text: label, target, bang }
  if (o.suffix && text[end] === '{') {
    const stop = text.indexOf('}', end)
    if (stop > 0 && !text.slice(end, stop).includes('\n')) {
      match.suffix = text.slice(end + 1, stop)
      match.end = stop + 1
    }
  }
  if (o.newline && text[match.end] === '\n') match.end++
  return match
}

export function scanLinks(text: string, options: LinkScanOptions = {}): LinkMatch[] {
  const out: LinkMatch[] = []
  for (let i = text.indexOf('['); i >= 0; i = text.indexOf('[', i + 1)) {
    const bang = text[i - 1] === '!'
    if (options.picture && !bang) continue
    if (options.notAfterBang && bang) continue
    const m = matchAt(text, i, options)
    if (!m) continue
    out.push(m)
    i = m.end - 1
  }
  return out
}

/** The text with each match replaced by the mapper's result (null keeps the match). */
export function replaceLinks(text: string, matches: readonly LinkMatch[], mapper: (m: LinkMatch) => string | null): string {
  let out = ''
  let at = 0
  for (const m of matches) {
    const by = mapper(m)
    if (by == null) continue
    out += text.slice(at, m.start) + by
    at = m.end
  }
  return out + text.slice(at)
}
