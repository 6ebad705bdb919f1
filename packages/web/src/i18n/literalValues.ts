// Inserted values (tag, folder and item names) are text, never part of a message. i18next
// re-reads what it inserted: its replace finds the first "{{count}}" of the text, which may
// be inside a tag named "{{count}}", and `Trans` interpolates its text nodes a second time and
// reads tags out of them. So every value is shielded while it is inserted (the escape hook)
// and given back once the message is complete (a post-processor): as written for plain texts,
// as entities for `Trans`, which reads markup and decodes them after its own interpolation.

/** Starts a shielded character; never part of a message (a Unicode noncharacter). */
const MARK = '\uFDD0'
const CODES: Record<string, string> = { '{': 'a', '}': 'b', $: 'c', '<': 'd', '>': 'e', '&': 'f', [MARK]: 'z' }
const CHARS = Object.fromEntries(Object.entries(CODES).map(([c, code]) => [code, c]))
const SHIELDED = /[{}$<>&\uFDD0]/g
const MARKED = /\uFDD0(.)/g

/** The post-processor's name, and the `t` option that asks for entities (set for `Trans`). */
export const LITERAL_POST_PROCESSOR = 'literalValues'
export const MARKUP_OPTION = 'valuesInMarkup'

const ENTITIES: Record<string, string> = { '{': '&#123;', '}': '&#125;', '<': '&lt;', '>': '&gt;', '&': '&amp;', [MARK]: '&#64976;' }
const DECODED = Object.fromEntries(Object.entries(ENTITIES).map(([c, e]) => [e, c]))
const ENTITY = /&(?:#123|#125|lt|gt|amp|#64976);/g

/** The escape hook: the characters that make placeholders, nestings and markup, shielded. */
export function shieldValue(value: string): string {
  return value.replace(SHIELDED, (c) => MARK + CODES[c])
}

/** The finished message with its values given back, as entities inside markup. */
export function restoreValues(text: string, inMarkup: boolean): string {
  if (!text.includes(MARK)) return text
  return text.replace(MARKED, (all, code: string) => {
    const c = CHARS[code]
    if (c === undefined) return all
    return inMarkup ? (ENTITIES[c] ?? c) : c
  })
}

/**
 * `Trans`'s unescape: the entities `restoreValues` wrote, in one pass (so "&amp;lt;" stays "&lt;"),
 * after any value `Trans` inserted itself while interpolating its text nodes.
 */
export function unescapeValues(text: string): string {
  return restoreValues(text, false).replace(ENTITY, (e) => DECODED[e])
}

export const literalValuesPostProcessor = {
  type: 'postProcessor' as const,
  name: LITERAL_POST_PROCESSOR,
  process: (value: string, _key: string | string[], options: Record<string, unknown>) => restoreValues(value, options[MARKUP_OPTION] === true),
}
