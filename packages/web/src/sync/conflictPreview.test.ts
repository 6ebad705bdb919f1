import { describe, expect, it } from 'vitest'
import { MAX_PREVIEW_LINES, conflictPreview } from './conflictPreview'

const lines = (n: number, word = 'line') => Array.from({ length: n }, (_, i) => `${word} ${i + 1}`)
const shown = (p: ReturnType<typeof conflictPreview>['local']) => p.lines.map((l) => (l.kind === 'gap' ? '⋯' : l.kind === 'changed' ? `* ${l.text}` : l.text))

describe('conflictPreview', () => {
  it('shows each side its own differing lines with two lines of context, gaps between', () => {
    const base = lines(20)
    const local = [...base]
    const server = [...base]
    local[2] = 'line 3, mine'
    server[2] = 'line 3, theirs'
    server.splice(15, 0, 'added there')
    const p = conflictPreview(local.join('\n'), server.join('\n'))
    expect(shown(p.local)).toEqual(['line 1', 'line 2', '* line 3, mine', 'line 4', 'line 5'])
    expect(shown(p.server)).toEqual(['line 1', 'line 2', '* line 3, theirs', 'line 4', 'line 5', '⋯', 'line 14', 'line 15', '* added there', 'line 16', 'line 17'])
    expect([p.local.hidden, p.server.hidden]).toEqual([0, 0])
  })

  it('cuts a long difference and counts the differing lines left out', () => {
    const p = conflictPreview(lines(100, 'mine').join('\n'), lines(100, 'theirs').join('\n'))
    expect(p.local.lines).toHaveLength(MAX_PREVIEW_LINES)
    expect(p.local.hidden).toBe(100 - MAX_PREVIEW_LINES)
    expect(p.server.hidden).toBe(100 - MAX_PREVIEW_LINES)
    expect(p.server.lines.every((l) => l.kind === 'changed' && l.text.startsWith('theirs'))).toBe(true)
  })

  it('cuts a very long line', () => {
    const p = conflictPreview('a', 'x'.repeat(10_000))
    expect(p.server.lines[0].text.length).toBeLessThanOrEqual(240)
    expect(p.server.lines[0].text.endsWith('…')).toBe(true)
  })

  it('previews two 20,000-line bodies that differ throughout, with their shared context', () => {
    const p = conflictPreview(['# Trip', ...lines(20_000, 'mine')].join('\n'), ['# Trip', ...lines(20_000, 'theirs')].join('\n'))
    for (const [side, word] of [[p.local, 'mine'], [p.server, 'theirs']] as const) {
      expect(side.lines[0]).toEqual({ kind: 'same', text: '# Trip' })
      expect(side.lines.slice(1).map((l) => l.text)).toEqual(lines(MAX_PREVIEW_LINES - 1, word))
      expect(side.hidden).toBe(20_000 - (MAX_PREVIEW_LINES - 1))
    }
  })
})
