// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { useState } from 'react'
import { afterEach, describe, expect, it } from 'vitest'
import '@/i18n/i18n'
import { DATE_SHEET_DEFAULTS, DateSheet, type DateSheetSettings } from './DateSheet'

const tokenButton = (token: string) =>
  [...document.querySelectorAll('button')].find((b) => b.querySelector('.font-mono')?.textContent === token)!

let latest: DateSheetSettings
function Harness({ initial }: { initial: Partial<DateSheetSettings> }) {
  const [s, setS] = useState<DateSheetSettings>({ ...DATE_SHEET_DEFAULTS, ...initial })
  latest = s
  return <DateSheet settings={s} onChange={(patch) => setS((old) => ({ ...old, ...patch }))} />
}

describe('DateSheet', () => {
  afterEach(cleanup)

  it('shows the pattern’s error texts and its preview', () => {
    render(<Harness initial={{ journalTitlePattern: 'Q' }} />)
    const field = screen.getByLabelText('Custom pattern', { selector: 'input[type=text]' })
    expect(document.querySelector('[role=alert]')!.textContent).toBe('Q is not a token. Put words in [square brackets].')
    fireEvent.change(field, { target: { value: 'YYYY [' } })
    expect(document.querySelector('[role=alert]')!.textContent).toBe('A [ needs a closing ].')
    fireEvent.change(field, { target: { value: '[ ]' } })
    expect(document.querySelector('[role=alert]')!.textContent).toBe('This pattern makes an empty title.')
    fireEvent.change(field, { target: { value: 'YYYY [Journal]' } })
    expect(document.querySelector('[role=alert]')).toBeNull()
    expect(screen.getByText(`Preview: ${new Date().getFullYear()} Journal`)).toBeTruthy()
  })

  it('a token goes in at the caret, but never past 60 characters', () => {
    render(<Harness initial={{ journalTitlePattern: '[Day] ' }} />)
    const field = screen.getByLabelText('Custom pattern', { selector: 'input[type=text]' }) as HTMLInputElement
    field.setSelectionRange(0, 0)
    fireEvent.click(tokenButton('YYYY'))
    expect(latest.journalTitlePattern).toBe('YYYY[Day] ')
    act(() => latest && fireEvent.change(field, { target: { value: 'x'.repeat(58) } }))
    field.setSelectionRange(58, 58)
    fireEvent.click(tokenButton('YYYY'))
    expect(latest.journalTitlePattern).toBe('x'.repeat(58))
  })

  it('choosing a built-in format clears the custom pattern; reset restores all five settings', () => {
    render(<Harness initial={{ journalTitlePattern: 'YYYY', dateOrder: 'ymd', clock: 'h12', journalTitleSuffix: '' }} />)
    const isoDay = new Date().toISOString().slice(0, 4)
    const radios = [...document.querySelectorAll<HTMLInputElement>('input[name=ml-journal-format]')]
    fireEvent.click(radios[0])
    expect(latest.journalTitlePattern).toBe('')
    expect(screen.getByPlaceholderText('Words after the date')).toBeTruthy()
    expect(screen.getByText(/^Today: /).textContent).toContain(isoDay + '-')
    fireEvent.click(screen.getByText('Reset date and time settings'))
    expect(latest).toEqual(DATE_SHEET_DEFAULTS)
  })
})
