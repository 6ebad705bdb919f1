import { describe, expect, it } from 'vitest'
import { fenceState, outlineOf, outsideFences } from './outline'

describe('outsideFences', () => {
  const upper = (t: string) => t.toUpperCase()
  it.each<[string, string, string]>([
    ['text without a fence is edited whole', 'a\nb', 'A\nB'],
    ['the fences and what they hold stay as they are', 'a\n```x\nb\n```\nc', 'A\n```x\nb\n```\nC'],
    ['a fence of a list item, indented', '- a\n  ~~~\n  b\n  ~~~\n- c', '- A\n  ~~~\n  b\n  ~~~\n- C'],
    ['a fence left open holds the rest', 'a\n```\nb\nc', 'A\n```\nb\nc'],
    ['a backtick run with a backtick after it opens none', 'a\n``` x`y\nb', 'A\n``` X`Y\nB'],
    ['a closing fence of other characters closes nothing', '```\n~~~\nb\n```\nc', '```\n~~~\nb\n```\nC'],
  ])('%s', (_name, text, edited) => {
    expect(outsideFences(text, upper)).toBe(edited)
  })
})

describe('fenceState', () => {
  it.each<[string, string[], (boolean | null)[]]>([
    ['a backtick fence opens and closes', ['```js', 'code', '```'], [true, true, false]],
    ['a longer closing fence closes', ['```', 'x', '`````'], [true, true, false]],
    ['a shorter one does not', ['````', 'x', '```', '````'], [true, true, true, false]],
    ['tildes close only tildes', ['~~~', '```', '~~~'], [true, true, false]],
    ['a backtick in the rest is no fence', ['``` a`b', 'text'], [false, false]],
    ['four spaces of indentation is no fence', ['    ```', 'text'], [false, false]],
    ['a closing fence with text after does not close', ['```', '``` x', '```'], [true, true, false]],
  ])('%s', (_, lines, openAfter) => {
    let fence = null as ReturnType<typeof fenceState>['fence']
    const states = lines.map((l) => (fence = fenceState(fence, l).fence) !== null)
    expect(states).toEqual(openAfter)
  })
})

describe('outlineOf', () => {
  it('reads headings outside code, as plain text', () => {
    const body = ['# Title', 'text', '```', '# not a heading', '```', '## **Bold** [link](x) ##', '   ### Indented', '    #### code', '- ## In a list', '#nospace', '###### ', '####### seven'].join('\n')
    expect(outlineOf({ body }, false)).toEqual([
      { level: 1, text: 'Title' },
      { level: 2, text: 'Bold link' },
      { level: 3, text: 'Indented' },
      { level: 2, text: 'In a list' },
    ])
  })

  it('a locked item is "locked"; forms have no headings', () => {
    expect(outlineOf({ body: '# A' }, true)).toBe('locked')
    expect(outlineOf({ type: 'login', body: '# A' }, false)).toEqual([])
    expect(outlineOf({ type: 'journal', body: '# A' }, false)).toEqual([{ level: 1, text: 'A' }])
  })
})
