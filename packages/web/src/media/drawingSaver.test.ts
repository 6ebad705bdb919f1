import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DRAWING_SAVE_DELAY_MS, createDrawingSaver, drawingSignature } from './drawingSaver'

describe('the signature of a drawing change', () => {
  it.each<[string, [number, object], [number, object], boolean]>([
    ['the same version and grid', [3, { gridSize: 20 }], [3, { gridSize: 20, zoom: { value: 2 }, scrollX: 40 }], true],
    ['a moved element', [3, {}], [4, {}], false],
    ['the grid switched on', [3, { gridModeEnabled: false }], [3, { gridModeEnabled: true }], false],
    ['another grid size', [3, { gridSize: 20 }], [3, { gridSize: 40 }], false],
    ['another grid step', [3, { gridStep: 5 }], [3, { gridStep: 4 }], false],
  ])('%s', (_, [va, sa], [vb, sb], same) => {
    expect(drawingSignature(va, sa) === drawingSignature(vb, sb)).toBe(same)
  })
})

describe('saving a drawing', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function saver(savedText = 'v0') {
    let version = 0
    let text = savedText
    const writes: string[] = []
    const s = createDrawingSaver({
      savedText,
      serialize: () => ({ text, signature: String(version) }),
      write: (t) => writes.push(t),
    })
    return {
      s,
      writes,
      edit(next: string) {
        version++
        text = next
        s.change(String(version))
      },
      look() {
        s.change(String(version))
      },
    }
  }

  it('writes once, the delay after the last of several changes', () => {
    const d = saver()
    d.s.change('0')
    d.edit('a')
    vi.advanceTimersByTime(DRAWING_SAVE_DELAY_MS - 100)
    d.edit('b')
    vi.advanceTimersByTime(DRAWING_SAVE_DELAY_MS - 1)
    expect(d.writes).toEqual([])
    vi.advanceTimersByTime(1)
    expect(d.writes).toEqual(['b'])
    vi.advanceTimersByTime(5 * DRAWING_SAVE_DELAY_MS)
    expect(d.writes).toEqual(['b'])
  })

  it('the first change is the baseline; changes with its signature never write', () => {
    const d = saver()
    d.s.change('0')
    d.look()
    d.look()
    vi.advanceTimersByTime(10 * DRAWING_SAVE_DELAY_MS)
    expect(d.writes).toEqual([])
    expect(d.s.pending()).toBe(false)
  })

  it('a zoom or pan while a save waits does not put it off', () => {
    const d = saver()
    d.s.change('0')
    d.edit('a')
    vi.advanceTimersByTime(DRAWING_SAVE_DELAY_MS - 10)
    d.look()
    vi.advanceTimersByTime(10)
    expect(d.writes).toEqual(['a'])
  })

  it('flush writes a waiting save at once, and nothing when none waits', () => {
    const d = saver()
    d.s.change('0')
    d.s.flush()
    expect(d.writes).toEqual([])
    d.edit('a')
    d.s.flush()
    expect(d.writes).toEqual(['a'])
    vi.advanceTimersByTime(DRAWING_SAVE_DELAY_MS)
    expect(d.writes).toEqual(['a'])
  })

  it('the same text as the last written is not written again', () => {
    const d = saver('same')
    d.s.change('0')
    d.edit('same')
    vi.advanceTimersByTime(DRAWING_SAVE_DELAY_MS)
    expect(d.writes).toEqual([])
  })

  it('the saved signature becomes the baseline', () => {
    const d = saver()
    d.s.change('0')
    d.edit('a')
    vi.advanceTimersByTime(DRAWING_SAVE_DELAY_MS)
    d.look()
    vi.advanceTimersByTime(DRAWING_SAVE_DELAY_MS)
    expect(d.writes).toEqual(['a'])
  })

  it('dispose writes what waits', () => {
    const d = saver()
    d.s.change('0')
    d.edit('a')
    d.s.dispose()
    expect(d.writes).toEqual(['a'])
  })
})
