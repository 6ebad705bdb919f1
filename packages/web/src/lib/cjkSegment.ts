// Word splitting for scripts written without spaces between words: CJK
// ideographs, Hiragana, Katakana (full and half width) and Thai.
import { segmentsOf } from './segments'

const CJK_CHAR = /[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\u3040-\u309f\u30a0-\u30ff\u31f0-\u31ff\uff65-\uff9f\u0e00-\u0e7f]/
const CJK_CHARS = new RegExp(CJK_CHAR.source, 'g')

export interface WordSegmenter {
  segment(text: string): Iterable<{ segment: string; isWordLike?: boolean }>
}

/** Whether the text holds a character of a script written without spaces. */
export function hasCjk(text: string): boolean {
  return CJK_CHAR.test(text)
}

let platform: WordSegmenter | null | undefined

/** The platform's word segmenter, or null where there is none. */
export function platformWordSegmenter(): WordSegmenter | null {
  if (platform === undefined) {
    platform = typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'word' }) : null
  }
  return platform
}

/**
 * The words of a text: the word-like segments of the segmenter; without one,
 * the runs between white space, each CJK character standing alone.
 */
export function cjkSegment(text: string, segmenter: WordSegmenter | null = platformWordSegmenter()): string[] {
  const words: string[] = []
  if (segmenter) {
    for (const s of segmentsOf(segmenter, text)) if (s.isWordLike) words.push(s.segment)
    return words
  }
  for (const run of text.split(/\s+/)) {
    if (!run) continue
    let last = 0
    for (const m of run.matchAll(CJK_CHARS)) {
      if (m.index > last) words.push(run.slice(last, m.index))
      words.push(m[0])
      last = m.index + m[0].length
    }
    if (last < run.length) words.push(run.slice(last))
  }
  return words
}
