import { describe, expect, it } from 'vitest'
import { CALLOUT_TYPES, INSERTABLE_CALLOUT_TYPES, calloutColor, calloutKeyword } from './calloutKeywords'

describe('calloutKeyword', () => {
  it('maps every type name to itself', () => {
    for (const type of CALLOUT_TYPES) expect(calloutKeyword(type)).toBe(type)
    expect(CALLOUT_TYPES).toHaveLength(29)
    expect(INSERTABLE_CALLOUT_TYPES).toHaveLength(27)
  })

  it.each([
    ['toggle', 'fold'], ['details', 'fold'], ['collapse', 'fold'], ['frame', 'box'], ['card', 'panel'],
    ['edit', 'update'], ['updated', 'update'], ['hint', 'tip'], ['pinned', 'important'], ['warn', 'warning'],
    ['attention', 'warning'], ['error', 'danger'], ['check', 'success'], ['done', 'success'], ['fail', 'failure'],
    ['missing', 'failure'], ['deadline', 'time'], ['date', 'time'], ['due', 'time'], ['howto', 'steps'],
    ['how-to', 'steps'], ['location', 'place'], ['address', 'place'], ['cite', 'quote'], ['summary', 'abstract'],
    ['tldr', 'abstract'], ['help', 'question'], ['faq', 'question'], ['see-also', 'seealso'], ['related', 'seealso'],
    ['  WARN ', 'warning'], ['Info', 'info'], ['foo', 'info'], ['', 'info'],
  ])('%j → %s', (word, type) => expect(calloutKeyword(word)).toBe(type))
})

describe('calloutColor', () => {
  it.each<[string, string | null, string | null]>([
    ['info', null, '#1971c2'],
    ['tip', null, '#0c8599'],
    ['idea', null, '#f08c00'],
    ['decision', null, '#7048e8'],
    ['place', null, '#e8590c'],
    ['bug', null, '#c2255c'],
    ['failure', null, '#e03131'],
    ['steps', null, '#2f9e44'],
    ['seealso', null, '#868e96'],
    ['kanban', null, null],
    ['fold', null, null],
    ['column', 'teal', '#0c8599'],
    ['column', 'nonsense', '#868e96'],
    ['column', null, '#868e96'],
  ])('%s (%s)', (type, meta, color) => expect(calloutColor(type, meta)).toBe(color))
})
