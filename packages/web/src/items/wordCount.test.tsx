// @vitest-environment jsdom
// The editor footer's word count: the figures of a body, the size thresholds and their texts,
// the table rows, and the recount that waits for typing to pause.
import { act, cleanup, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { NOTE_SIZE_LIMIT } from '@/sync/sync'
import { RECOUNT_DELAY_MS, WordCount, createBodyFeed } from './WordCount'
import { wordCount, wordCountText } from '@/store/dayLedger'
import { SLICE_MS } from '@/lib/idleSlices'
import { taskProgress } from '@/workspace/taskLines'
import { COUNT_CHUNK_CHARS, estimatedSize, figuresCounter, limitShare, sizeWarning, tableRows, wordFigures } from './wordCount'

beforeAll(async () => {
  await bootLanguage
})

afterEach(() => {
  cleanup()
  vi.useRealTimers()
})

const L = NOTE_SIZE_LIMIT

describe('the figures of a body', () => {
  it.each([
    ['plain words', 'Tent, stove  and\n\nthe map', { hasText: true, words: 5, characters: 23 }],
    ['marks are not words or characters', '# Trip\n\n- **Bold** _move_', { hasText: true, words: 3, characters: 14 }],
    ['an empty body', '', { hasText: false, words: 0, characters: 0 }],
    ['only a rule and blank lines', '---\n\n   \n', { hasText: false, words: 0, characters: 0 }],
  ])('%s', (_name, body, expected) => {
    const f = wordFigures(body, 0)
    expect({ hasText: f.hasText, words: f.words, characters: f.characters }).toEqual(expected)
  })

  it.each([
    ['white space of every kind between words', 'a\u00a0b\u2003c\u3000d\ufeffe\u2028f\u205fg\tx\vy\fz'],
    ['white space around the text and lines of it', ' \u00a0 lead\n\n\u2029 trail \u3000 '],
    ['marks beside prose without any', 'plain line\n**bold** and `code`\n| a | b |\n|---|---|\n| c | d |\nfree & <b>tags</b> ~~s~~'],
    ['lines that look like rules or rows', '- - -\n***\n_ _ _\n|-|\n| --- |\n-- two'],
    ['scripts without spaces beside others', '今日は 良い天気 and ภาษาไทย words'],
    ['surrogate pairs and a zero-width joiner', '😀 family 👨‍👩‍👧 ok'],
  ])('characters are the plain text trimmed with white-space runs as one space, and words its runs: %s', (_name, body) => {
    const plain = wordCountText(body)
    const collapsed = plain.trim().replace(/\s+/g, ' ')
    const f = wordFigures(body, 0)
    expect(f.characters).toBe(collapsed.length)
    expect(f.hasText).toBe(collapsed.length > 0)
    // Words: every run between white space, unless a run holds a script counted by segments.
    if (!/[\u3040-\u30ff\u4e00-\u9fff\u0e00-\u0e7f]/.test(body)) expect(f.words).toBe(collapsed ? collapsed.split(' ').length : 0)
    else expect(f.words).toBe(wordCount(body))
  })

  it('counted a chunk at a time, the figures equal the whole body’s however the chunks fall', () => {
    // Lines of every length, so chunk ends fall inside runs of spaces, CJK text, tasks and tables.
    const lines = ['- [x] done task', '今日は良い天気です', '   spaced    out   words   ', '| a | b |', '| c | d |', '', '```', '- [ ] in code', '```', 'é'.repeat(7)]
    const body = Array.from({ length: 4 * COUNT_CHUNK_CHARS }, (_, i) => lines[(i * 7) % lines.length].slice(0, 1 + (i % 40))).join('\n')
    const count = figuresCounter(body, (b) => b.length)
    let calls = 1
    let figures = count(() => 0)
    for (; !figures; calls++) figures = count(() => 0)
    expect(calls).toBeGreaterThan(body.length / COUNT_CHUNK_CHARS)
    const plain = wordCountText(body)
    expect(figures).toEqual({
      hasText: true,
      words: wordCount(body),
      characters: plain.trim().replace(/\s+/g, ' ').length,
      tasks: taskProgress(body),
      size: body.length,
      tableRows: tableRows(body),
    })
  })

  it('counts a body of one chunk in one go, however little time the slice has', () => {
    // A loaded page may have spent its slice before the count starts: a short note still shows its figures at once.
    const body = ['- [x] tent', '| a | b |', '| c | d |', ...Array.from({ length: 200 }, () => '|  |  |')].join('\n')
    expect(figuresCounter(body, () => 10)(() => -1)).toEqual(wordFigures(body, 10))
  })

  it('counts task lines and how many are checked, outside code', () => {
    const f = wordFigures('- [x] tent\n- [ ] stove\n- [x] map\n\n```\n- [ ] not a task\n```', 0)
    expect(f.tasks).toEqual({ done: 2, total: 3 })
  })

  it('estimates the size of a body from its UTF-8 length', () => {
    expect(estimatedSize('')).toBe(Math.ceil((28 * 4) / 3))
    expect(estimatedSize('é'.repeat(10))).toBe(Math.ceil(((20 + 28) * 4) / 3))
    // Counted without encoding, as the encoder would count it: lone surrogates become U+FFFD.
    for (const text of ['a€😀b', '\ud83d', '\ud83d€', '\ude00x', 'x\ud83d\ud83d\ude00', '中文 text'])
      expect(estimatedSize(text)).toBe(Math.ceil(((new TextEncoder().encode(text).length + 28) * 4) / 3))
  })
})

describe('the size thresholds', () => {
  it.each([
    [0, null, null],
    [Math.ceil(0.41 * L) - 1, null, null],
    [Math.ceil(0.41 * L), 'gettingLong', null],
    [Math.ceil(0.62 * L), 'veryLong', null],
    [Math.ceil(0.7 * L) - 1, 'veryLong', null],
    [0.7 * L, 'syncLimit', 70],
    [L - 1, 'syncLimit', 99],
    [L, 'syncLimit', 99],
    [L + 1, 'overLimit', null],
  ])('%d bytes → %s', (size, warning, share) => {
    expect(sizeWarning(size)).toBe(warning)
    if (share !== null) expect(limitShare(size)).toBe(share)
  })
})

describe('table rows', () => {
  const rows = (n: number) => Array.from({ length: n }, (_, i) => `| a${i} | b |`).join('\n')
  it.each([
    ['one Markdown table', `${rows(3)}\n\ntext`, 3],
    ['the longest run counts', `${rows(2)}\n\n${rows(5)}`, 5],
    ['indented rows count; a lone pipe does not', `  | a | b |\n  | c | d |\n| no second pipe`, 2],
    ['HTML rows in any case', '<table><tr><td>1</td></tr><TR class="x"><td>2</td></tr><tr\n><td>3</td></tr><track></table>', 3],
    ['no table', 'text | with a pipe', 0],
  ])('%s', (_name, body, expected) => {
    expect(tableRows(body)).toBe(expected)
  })
})

describe('the footer count', () => {
  it.each([
    ['words and characters', 'Tent and stove', 100, /^3 words · 14 characters$/, null],
    ['one word', 'Tent', 100, /^1 word · 4 characters$/, null],
    ['tasks', '- [x] tent\n- [ ] stove', 100, /^2 words · 10 characters · 1 of 2 checked$/, null],
    ['getting long', 'Tent', Math.ceil(0.41 * L), /, getting long, may lag on slower devices$/, 'gettingLong'],
    ['very long', 'Tent', Math.ceil(0.62 * L), /, very long, may be slow to edit and stutter$/, 'veryLong'],
    ['70 percent of the limit', 'Tent', 0.7 * L, / · 70% of the 1 MB sync limit$/, 'syncLimit'],
    ['one byte under the limit shows 99 percent', 'Tent', L - 1, / · 99% of the 1 MB sync limit$/, 'syncLimit'],
    ['over the limit', 'Tent', L + 1, / · over the 1 MB sync limit, stays on this device$/, 'overLimit'],
  ])('%s', (_name, body, size, text, warning) => {
    render(<WordCount feed={createBodyFeed(body)} sizeOf={() => size} />)
    const count = screen.getByTestId('word-count')
    expect(count.textContent).toMatch(text)
    expect(count.getAttribute('data-warning')).toBe(warning ?? '')
  })

  it('offers the split near and over the limit when splitting is offered, not below', () => {
    const onSplit = vi.fn()
    const { unmount } = render(<WordCount feed={createBodyFeed('Tent')} sizeOf={() => Math.ceil(0.62 * L)} onSplit={onSplit} />)
    expect(screen.queryByTestId('split-note')).toBeNull()
    unmount()
    render(<WordCount feed={createBodyFeed('Tent')} sizeOf={() => 0.7 * L} onSplit={onSplit} />)
    screen.getByTestId('split-note').click()
    expect(onSplit).toHaveBeenCalledOnce()
  })

  it('an empty body shows no count, only the table warning when due', () => {
    render(<WordCount feed={createBodyFeed('')} sizeOf={() => 10} />)
    expect(screen.getByTestId('word-count').textContent).toBe('')
    cleanup()
    const table = Array.from({ length: 201 }, () => '|  |  |').join('\n')
    render(<WordCount feed={createBodyFeed(table)} sizeOf={() => 10} />)
    expect(screen.getByTestId('word-count').textContent).toBe('Large table (201 rows) can make this note slow to edit, consider splitting it')
  })

  it('recounts 600 ms after the last change, not on every keystroke', () => {
    vi.useFakeTimers()
    const feed = createBodyFeed('one')
    const sizeOf = vi.fn(() => 10)
    render(<WordCount feed={feed} sizeOf={sizeOf} />)
    const text = () => screen.getByTestId('word-count').textContent
    expect(text()).toMatch(/^1 word/)
    sizeOf.mockClear()
    act(() => feed.set('one two'))
    act(() => void vi.advanceTimersByTime(RECOUNT_DELAY_MS - 100))
    act(() => feed.set('one two three'))
    act(() => void vi.advanceTimersByTime(RECOUNT_DELAY_MS - 1))
    expect(text()).toMatch(/^1 word/)
    expect(sizeOf).not.toHaveBeenCalled()
    act(() => void vi.advanceTimersByTime(1))
    expect(text()).toMatch(/^3 words/)
    expect(sizeOf).toHaveBeenCalledOnce()
  })

  it('counts a long body in slices, and a newer change drops the count still running', () => {
    vi.useFakeTimers()
    // Every look at the clock takes a while, so each slice ends after a chunk or two.
    let now = 0
    vi.spyOn(performance, 'now').mockImplementation(() => (now += SLICE_MS / 2))
    const long = Array.from({ length: 8 }, () => 'word '.repeat(COUNT_CHUNK_CHARS / 5)).join('\n')
    const feed = createBodyFeed('one')
    render(<WordCount feed={feed} sizeOf={() => 10} />)
    const text = () => screen.getByTestId('word-count').textContent
    const until = (pattern: RegExp) => {
      let slices = 0
      for (; slices < 200 && !pattern.test(text() ?? ''); slices++) act(() => void vi.advanceTimersToNextTimer())
      return slices
    }
    // Even this count takes two slices on such a clock.
    until(/^1 word/)
    act(() => feed.set(long))
    act(() => void vi.advanceTimersByTime(RECOUNT_DELAY_MS))
    // The first slice ran when the pause ended; the rest wait for their turn.
    expect(text()).toMatch(/^1 word/)
    expect(vi.getTimerCount()).toBe(1)
    act(() => feed.set('one two'))
    // Only the new body's pause is left: the old count's next slice is gone.
    expect(vi.getTimerCount()).toBe(1)
    act(() => void vi.advanceTimersByTime(RECOUNT_DELAY_MS - 1))
    expect(text()).toMatch(/^1 word/)
    until(/^2 words/)
    expect(text()).toMatch(/^2 words/)

    act(() => feed.set(long))
    const { words, characters } = wordFigures(long, 10)
    const number = new Intl.NumberFormat('en')
    const whole = `${number.format(words)} words · ${number.format(characters)} characters`
    const slices = until(new RegExp(`^${whole}$`))
    expect(slices).toBeGreaterThan(2)
    expect(text()).toBe(whole)
  })

  it('a footer that opens on a long body counts it at once, a slice at a time, and shows nothing half counted', () => {
    vi.useFakeTimers()
    let now = 0
    vi.spyOn(performance, 'now').mockImplementation(() => (now += SLICE_MS / 2))
    const long = Array.from({ length: 8 }, () => 'word '.repeat(COUNT_CHUNK_CHARS / 5)).join('\n')
    render(<WordCount feed={createBodyFeed(long)} sizeOf={() => 0.7 * L} />)
    const count = screen.getByTestId('word-count')
    expect(count.textContent).toBe('')
    expect(count.getAttribute('data-warning')).toBe('')
    // No pause first: the next slice is already waiting.
    expect(vi.getTimerCount()).toBe(1)
    let slices = 0
    for (; slices < 200 && vi.getTimerCount() > 0; slices++) act(() => void vi.advanceTimersToNextTimer())
    expect(slices).toBeGreaterThan(1)
    const { words } = wordFigures(long, 0)
    expect(count.textContent).toMatch(new RegExp(`^${new Intl.NumberFormat('en').format(words)} words`))
    expect(count.getAttribute('data-warning')).toBe('syncLimit')
  })
})
