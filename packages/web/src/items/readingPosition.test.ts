// The reading position: anchor words, which line a stored anchor names, capture and restore
// arithmetic, and the memory of the last 50 items.
import { describe, expect, it } from 'vitest'
import { POSITIONS_KEPT, anchorWords, capturePosition, createPositionMemory, findAnchor, lineText, restoreScroll } from './readingPosition'

describe('anchor words and line texts', () => {
  it.each([
    ['  The   Quick brown\tfox jumps over the lazy dog', 'the quick brown fox jumps over'],
    ['Two words', 'two words'],
    ['', ''],
  ])('%j', (text, expected) => {
    expect(anchorWords(text)).toBe(expected)
  })

  it.each([
    ['# A heading', 'A heading'],
    ['- [ ] a **task**', 'a task'],
    ['| cell one | cell two |', 'cell one cell two'],
    ['| --- | :---: |', ''],
    ['```js', ''],
    ['~~~', ''],
    ['> [!note]+', ''],
    ['---', ''],
    ['* * *', ''],
  ])('%j', (line, expected) => {
    expect(lineText(line)).toBe(expected)
  })
})

describe('finding the anchor', () => {
  const lines = ['intro text here', 'the plan for day one', '', 'notes on the plan for day two', 'the plan for day one again', 'end']
  it.each([
    ['a prefix match, nearest to the ratio', 'the plan for day one', 0.8, 4],
    ['the nearest of two prefix hits from the top', 'the plan for day one', 0.1, 1],
    ['fewer words when all do not match', 'the plan for day three', 0.1, 1],
    ['contained when no line starts with them', 'plan for day two', 0.5, 3],
    ['nothing when even two words miss', 'unknown words', 0.5, -1],
    ['a single stored word', 'end', 0.5, 5],
  ])('%s', (_name, words, ratio, expected) => {
    expect(findAnchor(lines, words, ratio)).toBe(expected)
  })
  // A word of the anchor is matched whole, never as the start of a longer word.
  it.each([
    ['as a prefix', ['trip to paris', 'x', 'x', 'trip tokyo day'], 'trip to', 0.9, 0],
    ['contained', ['a trip tokens', 'x', 'x', 'go on a trip to rome'], 'trip to', 0, 3],
    ['a shorter word is no match', ['plans ahead', 'x'], 'plan ahead', 0, -1],
  ])('whole words %s', (_name, own, words, ratio, expected) => {
    expect(findAnchor(own, words, ratio)).toBe(expected)
  })
})

describe('capture and restore', () => {
  const items = [
    { text: 'first', top: 100, bottom: 120 },
    { text: '', top: 120, bottom: 140 },
    { text: 'Second line of the note with many words', top: 140, bottom: 160 },
  ]

  it('a pane scrolled less than 2 px stores nothing', () => {
    expect(capturePosition(items, 1, 1000, 100)).toBeNull()
  })

  it('the anchor is the first line with text whose bottom is more than 2 px below the edge', () => {
    expect(capturePosition(items, 300, 1000, 118)).toEqual({ words: 'second line of the note with', offset: 22, ratio: 0.3 })
    expect(capturePosition(items, 300, 1000, 100)).toEqual({ words: 'first', offset: 0, ratio: 0.3 })
  })

  it.each([
    ['the anchor goes back to its offset below the edge', { words: 'second line', offset: 10, ratio: 0.5 }, 200 + 140 - 100 - 10],
    ['an offset above 48 px is held to 48', { words: 'second line', offset: 300, ratio: 0.5 }, 200 + 140 - 100 - 48],
    ['without the anchor the ratio decides', { words: 'gone now', offset: 10, ratio: 0.25 }, 250],
  ])('%s', (_name, position, expected) => {
    expect(restoreScroll(items, position, 200, 1000, 100)).toBe(expected)
  })

  // A refrain of identical lines: the anchor is told by its place among them, so a body whose
  // other lines are taller or shorter (the source beside the rich text) still finds the same one.
  it('an anchor on a repeated line comes back to that one of the repeats, whatever the ratio', () => {
    const line = (text: string, i: number) => ({ text, top: 100 + i * 20, bottom: 120 + i * 20 })
    const body = ['verse one', 'the refrain of it', 'verse two', 'the refrain of it', 'verse three', 'the refrain of it', 'end'].map(line)
    const at = capturePosition(body, 300, 1000, 100 + 3 * 20)!
    expect(at).toEqual({ words: 'the refrain of it', offset: 0, ratio: 0.3, occurrence: 1 })
    // The same lines laid out otherwise, restored at a ratio that points near the last refrain.
    const other = body.map((b, i) => ({ ...b, top: 100 + i * 50, bottom: 150 + i * 50 }))
    expect(restoreScroll(other, { ...at, ratio: 0.9 }, 0, 1000, 100)).toBe(3 * 50)
    // Fewer repeats than the stored place: the nearest to the ratio.
    expect(findAnchor(['the refrain of it', 'x', 'the refrain of it'], 'the refrain of it', 0.9, 5)).toBe(2)
  })

  it('a capture restored gives the same scroll', () => {
    const at = capturePosition(items, 300, 1000, 125)!
    expect(restoreScroll(items, at, 300, 1000, 125)).toBe(300)
  })
})

describe('the memory', () => {
  const p = (ratio: number) => ({ words: 'x', offset: 0, ratio })
  it('keeps the last 50 items; storing moves an item to the newest place; nothing forgets it', () => {
    const m = createPositionMemory()
    for (let i = 0; i < POSITIONS_KEPT; i++) m.set(`n${i}`, p(i))
    m.set('n0', p(0.5))
    m.set('new', p(1))
    expect(m.size()).toBe(POSITIONS_KEPT)
    expect(m.get('n0')).toEqual(p(0.5))
    expect(m.get('n1')).toBeNull()
    m.set('n2', null)
    expect(m.get('n2')).toBeNull()
    expect(m.size()).toBe(POSITIONS_KEPT - 1)
  })

  it('after 50 other items the first is forgotten', () => {
    const m = createPositionMemory()
    m.set('first', p(0.1))
    for (let i = 0; i < POSITIONS_KEPT; i++) m.set(`other${i}`, p(0.2))
    expect(m.get('first')).toBeNull()
  })
})
