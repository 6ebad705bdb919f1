// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { serializeMarkdown } from './markdownWriter'
import { MAX_QUOTE_DEPTH, boundQuoteDepth } from './quoteDepth'
import { headlessEditor } from './testing/headless'

const deepest = (markdown: string) => {
  const doc = headlessEditor(markdown).state.doc
  let depth = 0
  doc.descendants((node, pos) => {
    if (node.type.name === 'blockquote') depth = Math.max(depth, doc.resolve(pos).depth + 1)
  })
  return { depth, text: doc.textContent }
}

describe('quotes nested past the reader\'s depth', () => {
  it.each([
    ['3,000 markers on one line', '>'.repeat(3_000) + ' deep', MAX_QUOTE_DEPTH, 'deep'],
    ['spaced markers', '> '.repeat(120) + 'deep', MAX_QUOTE_DEPTH, 'deep'],
    ['a list past the depth', '>'.repeat(200) + ' - item', MAX_QUOTE_DEPTH, 'item'],
  ])('are flattened into the deepest, their text kept: %s', (_what, body, depth, text) => {
    expect(deepest(body)).toEqual({ depth, text })
  })

  it('keep every line of a staircase, those past the depth in the deepest quote', () => {
    const body = Array.from({ length: 300 }, (_, i) => '>'.repeat(i + 1) + ` x${i}`).join('\n')
    const { depth, text } = deepest(body)
    expect(depth).toBe(MAX_QUOTE_DEPTH)
    for (let i = 0; i < 300; i++) expect(text).toContain(`x${i}`)
  })

  it.each([
    ['a quote', '> a\n> > b\n\nc'],
    ['a quote as deep as the reader holds', '>'.repeat(MAX_QUOTE_DEPTH) + ' deep'],
    ['a fence of markers', '```\n' + '>'.repeat(100) + '\n```'],
    ['a fence inside a quote', '> ```\n> ' + '>'.repeat(100) + '\n> ```'],
    ['a sentence with ">"', 'a > b >> c'],
  ])('leave %s as they are', (_what, body) => {
    expect(boundQuoteDepth(body)).toBe(body)
  })

  it('are written back in a form that reads as the same document', () => {
    const body = '>'.repeat(500) + ' deep'
    const written = serializeMarkdown(headlessEditor(body).state.doc)
    expect(deepest(written)).toEqual(deepest(body))
  })
})
