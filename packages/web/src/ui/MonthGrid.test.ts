import { describe, expect, it } from 'vitest'
import { gridDays, isoWeek, shiftMonth } from './MonthGrid'

describe('month grid', () => {
  it('shows 42 days from the week start on or before the first', () => {
    // 1 June 2027 is a Tuesday.
    const monday = gridDays('2027-06-15', 1)
    expect(monday).toHaveLength(42)
    expect(monday[0]).toBe('2027-05-31')
    expect(monday[41]).toBe('2027-07-11')
    expect(gridDays('2027-06-15', 0)[0]).toBe('2027-05-30')
    expect(gridDays('2027-06-15', 6)[0]).toBe('2027-05-29')
    // A month that starts on the week start begins with its first.
    expect(gridDays('2027-02-10', 1)[0]).toBe('2027-02-01')
  })

  it('one week: the seven days of the focused day', () => {
    expect(gridDays('2027-06-17', 1, 1)).toEqual(['2027-06-14', '2027-06-15', '2027-06-16', '2027-06-17', '2027-06-18', '2027-06-19', '2027-06-20'])
  })

  it('moves by a month keeping the day, cut to the month', () => {
    expect(shiftMonth('2027-01-31', 1)).toBe('2027-02-28')
    expect(shiftMonth('2028-01-31', 1)).toBe('2028-02-29')
    expect(shiftMonth('2027-01-15', -1)).toBe('2026-12-15')
    expect(shiftMonth('2027-12-31', 1)).toBe('2028-01-31')
  })

  it('numbers weeks after ISO 8601', () => {
    expect(isoWeek('2027-01-01')).toBe(53) // a Friday: the week of 2026's last Thursday
    expect(isoWeek('2027-01-04')).toBe(1)
    expect(isoWeek('2026-12-31')).toBe(53)
    expect(isoWeek('2025-12-29')).toBe(1)
  })
})
