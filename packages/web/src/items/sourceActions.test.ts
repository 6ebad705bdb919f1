// The source editor's actions: a selection in (between « and »), the text and the selection out.
import { describe, expect, it } from 'vitest'
import { type SourceAction, applySourceAction } from './sourceActions'

function run(action: SourceAction, marked: string): string {
  const start = marked.indexOf('«')
  const end = marked.indexOf('»') - 1
  const text = marked.replace('«', '').replace('»', '')
  const edit = applySourceAction(action, text, { start, end })
  const out = text.slice(0, edit.from) + edit.insert + text.slice(edit.to)
  return out.slice(0, edit.selection.start) + '«' + out.slice(edit.selection.start, edit.selection.end) + '»' + out.slice(edit.selection.end)
}

describe('the source actions', () => {
  it.each<[SourceAction, string, string]>([
    ['bold', 'a «word» b', 'a **«word»** b'],
    ['bold', 'a **«word»** b', 'a «word» b'],
    ['bold', 'a «**word**» b', 'a «word» b'],
    ['bold', 'a «» b', 'a **«»** b'],
    ['italic', 'a «word» b', 'a *«word»* b'],
    ['italic', 'a *«word»* b', 'a «word» b'],
    ['italic', 'a **«word»** b', 'a ***«word»*** b'],
    ['strike', 'a ~~«word»~~ b', 'a «word» b'],
    ['inlinecode', 'a «x = 1» b', 'a `«x = 1»` b'],
    // A backtick inside needs a longer run around it, and a space where it touches the edge.
    ['inlinecode', 'a «x`y» b', 'a ``«x`y»`` b'],
    ['inlinecode', 'a ``«x`y»`` b', 'a «x`y» b'],
    ['inlinecode', 'a «`x» b', 'a `` «`x» `` b'],
    ['inlinecode', 'a `` «`x» `` b', 'a «`x» b'],
    ['inlinecode', 'a `«x»` b', 'a «x» b'],
    ['inlinecode', 'a «`x`» b', 'a «x» b'],
    ['inlinecode', 'a «» b', 'a `«»` b'],
    ['heading', 'Ti«tle»', '«# Title»'],
    ['heading', '## Title«»', '«### Title»'],
    ['heading', '### Title«»', '«Title»'],
    ['heading', '«one\ntwo»', '«# one\n# two»'],
    ['tasks', '«one\n\ntwo»', '«- [ ] one\n\n- [ ] two»'],
    ['tasks', '«- [ ] one\n- [x] two»', '«one\ntwo»'],
    ['bullets', '«- one\n> two»', '«- one\n- two»'],
    ['bullets', '«- one\n* two»', '«one\ntwo»'],
    ['bullets', '«- [ ] task»', '«- task»'],
    ['quote', '«one\n>two»', '«> one\n> two»'],
    ['quote', '«> one\n>two»', '«one\ntwo»'],
    ['numbered', '«one\n- two\nthree»', '«1. one\n2. two\n3. three»'],
    ['numbered', '«one\n  sub a\n  sub b\nnext»', '«1. one\n   1. sub a\n   2. sub b\n2. next»'],
    ['numbered', '«one\n\tsub»', '«1. one\n   1. sub»'],
    ['numbered', '«1. one\n2) two»', '«one\ntwo»'],
    ['link', 'see «» now', 'see [«»](https://) now'],
    ['link', 'see «site» now', 'see [site](«https://») now'],
    // A bracket in the text would close the link text early.
    ['link', 'see «a [1]» now', 'see [a \\[1\\]](«https://») now'],
    ['link', 'see «a\\]b» now', 'see [a\\]b](«https://») now'],
    ['notelink', 'see «Trip» now', 'see [[«Trip»]] now'],
    // Brackets and line feeds would end the link early or leave it unclosed.
    ['notelink', 'see «a]]b\nc» now', 'see [[«a b c»]] now'],
    ['notelink', 'see «[[Trip]]» now', 'see [[«Trip»]] now'],
    ['codeblock', 'before «x = 1» after', 'before \n\n```\n«x = 1»\n```\n\n after'],
    ['codeblock', 'before\n\n«»\n\nafter', 'before\n\n```\n«»\n```\n\nafter'],
    // A fence inside the selection would end the block early: the new fence is longer.
    ['codeblock', '«```js\nx\n```»', '````\n«```js\nx\n```»\n````'],
    ['codeblock', '«a ```` b»', '`````\n«a ```` b»\n`````'],
    ['table', 'text\n«Name»', 'text\n\n| «Name» | Column |\n| --- | --- |\n|  |  |'],
    ['table', '«a\nb»', '| «Column» | Column |\n| --- | --- |\n|  |  |'],
    ['hr', 'one«»\ntwo', 'one\n\n---«»\n\ntwo'],
    ['hr', '«»', '---«»'],
  ])('%s: %j', (action, input, expected) => {
    expect(run(action, input)).toBe(expected)
  })
})
