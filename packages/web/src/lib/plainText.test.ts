import { beforeAll, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { plainText } from './plainText'

const kind = (mime: string) => `[${mime || 'file'}]`

describe('plainText', () => {
  it.each([
    ['> - [ ] **Buy** milk', 'Buy milk'],
    ['## Heading', 'Heading'],
    ['1. first', 'first'],
    ['> [!warn]- Careful now', 'Careful now'],
    ['[^1]: the note', 'the note'],
    ['[x] done', 'done'],
    ['A ![pic](ml:img/x){width=50} B', 'A  B'],
    ['See [report.pdf|1 MB|application/pdf](ml:file/0f8fad5b-d9cb-469f-a165-70867728950e)', 'See [application/pdf]'],
    ['Text[^1] and^[inline] end', 'Text and end'],
    ['a ||secret|| b', 'a \u2022\u2022\u2022 b'],
    ['==marked== text', 'marked text'],
    ['[[Trip#Day 1|the day]] and [[Other]]', 'the day and Other'],
    ['[link](https://x.org) <https://y.org>', 'link https://y.org'],
    ['*it* _em_ ~~gone~~ snake_case a * b ~x', 'it em gone snake_case a * b ~x'],
    ['`a*b*` \\*star\\*', 'a*b* *star*'],
    ['<b>bold</b><!-- c --> &lt;tag&gt; &amp; &#65;&#x42; &#1114112; &nbsp;x', 'bold <tag> & AB \ufffd \u00a0x'.trim()],
    ['ends with backslash\\', 'ends with backslash'],
    ['  padded  ', 'padded'],
  ])('%j', (line, out) => expect(plainText(line, kind)).toBe(out))

  // One pass over a long line: a construct that never closes must not be looked for again
  // from every later opening (that took minutes on a line of a million characters).
  it.each<[string, string, string]>([
    ['brackets', '['.repeat(1_000_000), '['.repeat(1_000_000)],
    ['brackets closed once at the end', '['.repeat(500_000) + ']', '['.repeat(500_000) + ']'],
    ['picture openings', '!['.repeat(500_000), '!['.repeat(500_000)],
    ['wiki link openings', '[['.repeat(500_000), '[['.repeat(500_000)],
    ['footnote openings', '[^'.repeat(500_000), '[^'.repeat(500_000)],
    ['inline footnote openings', '^['.repeat(500_000), '^['.repeat(500_000)],
    ['link targets that never close', '[a]('.repeat(250_000), '[a]('.repeat(250_000)],
    ['comment openings', '<!--'.repeat(250_000), '<!--'.repeat(250_000)],
  ])('a line of unclosed %s', (_name, line, out) => {
    expect(plainText(line, kind)).toBe(out)
  })

  it.each([
    ['[a[b](x)', '[ab'],
    ['[t](https://en.wikipedia.org/wiki/Go_(game)) end', 't end'],
    ['x <!-- a --> y <!-- b', 'x  y <!-- b'],
  ])('%j', (line, out) => expect(plainText(line, kind)).toBe(out))
})

beforeAll(() => bootLanguage)

const UUID = '0f8fad5b-d9cb-469f-a165-70867728950e'

describe('plainText, cases of the titles and previews', () => {
  const cases: [string, string, string][] = [
    ['heading', '## Plan for **today**', 'Plan for today'],
    ['quote, list and task prefixes mixed', '> - [x] Buy milk', 'Buy milk'],
    ['numbered item', '12. Twelfth', 'Twelfth'],
    ['callout marker', '> [!tip|blue]+ Remember this', 'Remember this'],
    ['footnote definition', '[^note]: The source', 'The source'],
    ['code span keeps its content and markers', 'Run `a *b* c` now', 'Run a *b* c now'],
    ['code span trims one space each side', '`` `x` ``', '`x`'],
    ['a backtick run beside others opens no code span', '```a`b', '```a`b'],
    ['escaped punctuation stays literal', 'Not \\*bold\\* here', 'Not *bold* here'],
    ['picture removed', 'Look ![a cat](ml:img/' + UUID + ') here', 'Look  here'],
    ['audio attachment becomes its kind', `[memo.ogg|1200|audio/ogg](ml:file/${UUID})`, 'Audio recording'],
    ['pdf attachment becomes its kind', `See [a.pdf|9|application/pdf](ml:file/${UUID})`, 'See PDF document'],
    ['other attachment', `[a.bin|9|application/octet-stream](ml:file/${UUID})`, 'Attachment'],
    ['footnote reference and inline footnote dropped', 'Fact[^1] and more^[aside]', 'Fact and more'],
    ['spoiler hidden', 'The end: ||he wins||', 'The end: •••'],
    ['highlight keeps its text', 'A ==marked== word', 'A marked word'],
    ['link keeps its text', 'Go [home](https://x.org)', 'Go home'],
    ['wiki link label', 'See [[Target page|the page]]', 'See the page'],
    ['wiki link target', 'See [[Target_page]]', 'See Target_page'],
    ['autolink keeps the address', 'Mail <https://a.org/x_y_>', 'Mail https://a.org/x_y_'],
    ['emphasis removed', '_a_ ~~b~~ ***c***', 'a b c'],
    ['marker between spaces kept', 'a * b', 'a * b'],
    ['single tilde kept', 'about ~5', 'about ~5'],
    ['underscores inside a word kept', 'snake_case_name', 'snake_case_name'],
    ['trailing backslash dropped', 'line end\\', 'line end'],
    ['HTML comments and tags removed', 'a <!-- hidden --> <b>bold</b>', 'a  bold'],
    ['entities decoded after tags are gone', '&lt;b&gt; &amp; &quot;q&quot; &apos;', '<b> & "q" \''],
    ['numeric entities, invalid ones replaced', '&#65;&#x42; &#xD800; &#1114112;', 'AB \uFFFD \uFFFD'],
    ['nbsp only is empty', '&nbsp;', ''],
    ['empty task line is empty', '- [ ] &nbsp;', ''],
  ]
  it.each(cases)('%s', (_name, line, want) => {
    expect(plainText(line)).toBe(want)
  })
})
