import { describe, expect, it } from 'vitest'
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
})
