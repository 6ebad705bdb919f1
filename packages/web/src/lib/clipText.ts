// Cuts a text to a number of UTF-16 units without splitting a character: whole
// grapheme clusters where the platform can segment, else no lone high surrogate.
let segmenter: Intl.Segmenter | null | undefined

function graphemes(): Intl.Segmenter | null {
  if (segmenter === undefined) segmenter = typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null
  return segmenter
}

export function clipText(text: string, max: number, segments: Intl.Segmenter | null = graphemes()): string {
  if (text.length <= max) return text
  if (!segments) {
    const cut = text.slice(0, Math.max(0, max))
    const last = cut.charCodeAt(cut.length - 1)
    return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut
  }
  let end = 0
  for (const { index, segment } of segments.segment(text)) {
    if (index + segment.length > max) break
    end = index + segment.length
  }
  return text.slice(0, end)
}
