import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { backfillLedger, firstLedgerDay, firstMeasuredDay, ledgerBetween, recordDayLedger, wordCount } from './dayLedger'
import { db } from './db'

// Local times, so each lands on the local day and hour it names in every zone.
const at = (day: string, time: string) => new Date(`${day}T${time}:00`)
const hours = (...marks: [number, number][]) => {
  const h = new Array(24).fill(0)
  for (const [hour, n] of marks) h[hour] = n
  return h
}

beforeEach(async () => {
  await db.dayLedger.clear()
})

afterEach(() => {
  vi.restoreAllMocks()
})

describe('wordCount', () => {
  it.each([
    ['three little words', 3],
    ['# Heading\n> quoted text\n- [ ] a task\n1. listed', 6],
    ['| a | b |\n|---|---|\n| c d | e |', 5],
    ['see [the docs](https://example.com) ![pic](x.png)', 3],
    ['```js\nconst x = 1\n```', 4],
    ['**bold** _it_ ~~gone~~ `code`', 4],
    ['text[^1]\n\n[^1]: note', 2],
    ['<b>html</b> &amp; entities', 2],
    ['---', 0],
    ['- - -', 0],
    ['', 0],
  ])('%j has %i words', (body, n) => {
    expect(wordCount(body)).toBe(n)
  })

  it.each([
    // Shapes on which a pattern that rescans from each of its starts takes minutes.
    ['blank lines', '\n'.repeat(50_000) + 'end', 1],
    ['brackets never closed', '['.repeat(200_000), 1],
    ['pictures never closed', '!['.repeat(100_000), 1],
    ['footnotes never closed', '[^'.repeat(100_000), 1],
    ['links never closed', '[a]('.repeat(50_000), 1],
    ['angle brackets', 'a < b '.repeat(100_000), 300_000],
    ['a long rule-like line', '- '.repeat(100_000) + 'x', 100_000],
    ['a long table row', '|---'.repeat(50_000) + 'x', 50_000],
  ])('counts %s in one pass', (_, body, n) => {
    expect(wordCount(body)).toBe(n)
  })

  it('counts CJK and Thai text by word segments', () => {
    const ja = wordCount('今日は良い天気です')
    expect(ja).toBeGreaterThan(1)
    expect(ja).toBeLessThan(9) // words, not characters
    expect(wordCount('ภาษาไทยง่าย')).toBeGreaterThan(1)
    expect(wordCount('hello 世界')).toBe(1 + wordCount('世界'))
    expect(wordCount('한국어 문장')).toBe(2) // Korean is written with spaces
  })
})

describe('recording', () => {
  it('counts an edit with equal bodies as one edit and no words', async () => {
    recordDayLedger({ kind: 'create', body: 'one two three' }, at('2024-03-01', '09:15'))
    recordDayLedger({ kind: 'edit', prevBody: 'same words', nextBody: 'same words' }, at('2024-03-01', '10:00'))
    recordDayLedger({ kind: 'edit', prevBody: 'one two three', nextBody: 'one' }, at('2024-03-01', '10:30'))
    expect(await ledgerBetween('2024-03-01', '2024-03-01')).toEqual([
      { date: '2024-03-01', words: 1, edits: 3, creates: 1, hours: hours([9, 1], [10, 2]) },
    ])
  })

  it('keeps going after a failed record, and never fails the caller', async () => {
    const put = vi.spyOn(db.dayLedger, 'put').mockRejectedValueOnce(new Error('disk full'))
    expect(() => recordDayLedger({ kind: 'create', body: 'lost' }, at('2024-03-02', '08:00'))).not.toThrow()
    recordDayLedger({ kind: 'create', body: 'kept' }, at('2024-03-02', '08:30'))
    const [row] = await ledgerBetween('2024-03-02', '2024-03-02')
    expect(put).toHaveBeenCalledTimes(2)
    expect(row).toMatchObject({ words: 1, creates: 1, edits: 1 })
  })

  it('tells of a record that storage refused, and of one without a valid time', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    vi.spyOn(db.dayLedger, 'put').mockRejectedValueOnce(new Error('quota'))
    recordDayLedger({ kind: 'create', body: 'refused' }, at('2024-03-03', '08:00'))
    recordDayLedger({ kind: 'create', body: 'no time' }, new Date('not a time'))
    expect(await ledgerBetween('0000-01-01', '9999-12-31')).toEqual([])
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['[ledger] a record without a valid time could not be written', '[ledger] a record could not be written'])
  })

  it('adds up the records of two tabs and backfills once when both try at once', async () => {
    vi.resetModules()
    const other = (await import('./dayLedger')) as typeof import('./dayLedger') // another tab: its own queue and connection
    const notes = [{ body: 'x y', createdAt: at('2020-01-01', '10:00').toISOString() }]
    const backfills = Promise.all([backfillLedger(notes), other.backfillLedger(notes), backfillLedger(notes)])
    for (let i = 0; i < 20; i++) {
      recordDayLedger({ kind: 'create', body: 'a b' }, at('2024-03-04', '10:00'))
      other.recordDayLedger({ kind: 'edit', prevBody: 'a', nextBody: 'a b c' }, at('2024-03-04', '10:30'))
    }
    expect((await backfills).filter(Boolean)).toHaveLength(1)
    await other.ledgerBetween('2024-03-04', '2024-03-04')
    const rows = await ledgerBetween('0000-01-01', '9999-12-31')
    expect(rows.map((r) => r.date)).toEqual(['2020-01-01', '2024-03-04'])
    expect(rows[1]).toEqual({ date: '2024-03-04', words: 80, edits: 40, creates: 20, hours: hours([10, 40]) })
  })

  it('reads nothing rather than failing', async () => {
    vi.spyOn(db.dayLedger, 'where').mockImplementation(() => {
      throw new Error('closed')
    })
    await expect(ledgerBetween('2024-01-01', '2024-12-31')).resolves.toEqual([])
  })
})

describe('backfill', () => {
  const notes = [
    { body: 'four words right here', createdAt: at('2024-01-02', '10:05').toISOString(), updatedAt: at('2024-01-05', '15:40').toISOString() },
    { body: 'two more', createdAt: at('2024-01-02', '11:00').toISOString(), updatedAt: at('2024-01-02', '12:00').toISOString() },
    { body: 'deleted note', createdAt: at('2024-01-03', '09:00').toISOString(), deleted: 1 },
    { body: 'no time', createdAt: 'whenever' },
  ]

  it('writes estimated rows once, in one transaction, and only while the ledger is empty', async () => {
    const transactions = vi.spyOn(db, 'transaction')
    expect(await backfillLedger(notes)).toBe(true)
    expect(transactions).toHaveBeenCalledTimes(1)
    const rows = await ledgerBetween('0000-01-01', '9999-12-31')
    expect(rows).toEqual([
      { date: '2024-01-02', words: 6, edits: 2, creates: 2, hours: hours([10, 1], [11, 1]), estimated: true },
      { date: '2024-01-05', words: 0, edits: 1, creates: 0, hours: hours([15, 1]), estimated: true },
    ])
    expect(await backfillLedger([{ body: 'again', createdAt: at('2023-06-01', '10:00').toISOString() }])).toBe(false)
    expect(await ledgerBetween('0000-01-01', '9999-12-31')).toEqual(rows)
  })

  it('leaves a ledger that has rows alone', async () => {
    recordDayLedger({ kind: 'create', body: 'first' }, at('2024-04-01', '10:00'))
    expect(await backfillLedger(notes)).toBe(false)
    expect((await ledgerBetween('0000-01-01', '9999-12-31')).map((r) => r.date)).toEqual(['2024-04-01'])
  })

  it('tells the first day and the first measured day', async () => {
    expect([await firstLedgerDay(), await firstMeasuredDay()]).toEqual([null, null])
    await backfillLedger(notes)
    expect([await firstLedgerDay(), await firstMeasuredDay()]).toEqual(['2024-01-02', null])
    recordDayLedger({ kind: 'edit', prevBody: 'a', nextBody: 'a b' }, at('2024-01-05', '18:00'))
    // The record makes its day measured; the estimated day before it stays estimated.
    expect([await firstLedgerDay(), await firstMeasuredDay()]).toEqual(['2024-01-02', '2024-01-05'])
    const [row] = await ledgerBetween('2024-01-05', '2024-01-05')
    expect(row).toEqual({ date: '2024-01-05', words: 1, edits: 2, creates: 0, hours: hours([15, 1], [18, 1]) })
  })

  it('never fails its caller', async () => {
    vi.spyOn(db.dayLedger, 'count').mockRejectedValueOnce(new Error('closed'))
    await expect(backfillLedger(notes)).resolves.toBe(false)
    await expect(backfillLedger(notes)).resolves.toBe(true)
  })
})
