// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { filterPastedHtml, pastedStyle } from './pasteStyles'

describe('pasted styles', () => {
  it.each<[string, string, string]>([
    ['color: #E03131; position: fixed', 'span', 'color: #e03131'],
    ['color: #123456', 'span', ''],
    ['font-family: "ui-serif", Georgia, Cambria, serif', 'span', 'font-family: ui-serif, Georgia, Cambria, serif'],
    ['font-family: Comic Sans', 'span', ''],
    ['font-size: 1.25em', 'span', 'font-size: 1.25em'],
    ['font-size: 13px', 'span', ''],
    ['background-color: rgba(255,107,107,0.35)', 'mark', 'background-color: rgba(255,107,107,0.35)'],
    ['background-color: yellow', 'mark', ''],
    ['text-align: center', 'p', 'text-align: center'],
  ])('%j on %s keeps %j', (style, tag, kept) => {
    expect(pastedStyle(style, tag)).toBe(kept)
  })

  it('rewrites the styles of a pasted fragment', () => {
    expect(filterPastedHtml('<p><span style="color: red">a</span><span style="color: #1971c2">b</span></p>')).toBe(
      '<p><span>a</span><span style="color: #1971c2">b</span></p>',
    )
  })
})
