// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { clearSettings, getSettings, updateSettings } from '@/store/userSettings'
import { PW_DIGITS, PW_SYMBOLS } from '@/store/userSettingsShape'
import { PasswordGeneratorModal } from './PasswordGeneratorModal'

beforeAll(async () => {
  await (await import('@/i18n/i18n')).bootLanguage
})
beforeEach(() => {
  localStorage.clear()
  clearSettings()
})
afterEach(() => cleanup())

const shown = () => screen.getByTestId('generated-password').textContent ?? ''
const count = (text: string, alphabet: string) => [...text].filter((c) => alphabet.includes(c)).length

describe('PasswordGeneratorModal', () => {
  it('starts from the stored settings and hands the result to the field', () => {
    updateSettings((s) => ({ ...s, pwGen: { ...s.pwGen, length: 32, exactNumbers: 4, exactSymbols: 3 } }))
    const onGenerate = vi.fn()
    const onClose = vi.fn()
    render(<PasswordGeneratorModal onGenerate={onGenerate} onClose={onClose} />)
    const first = shown()
    expect(first).toHaveLength(32)
    expect([count(first, PW_DIGITS), count(first, PW_SYMBOLS)]).toEqual([4, 3])
    fireEvent.click(screen.getByRole('button', { name: 'Use password' }))
    expect(onGenerate).toHaveBeenCalledWith(first)
    expect(onClose).toHaveBeenCalled()
  })

  it('saves each change and draws again', () => {
    render(<PasswordGeneratorModal onClose={() => {}} />)
    expect(screen.queryByRole('button', { name: /Use / })).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: '12' }))
    expect(getSettings().pwGen.length).toBe(12)
    expect(shown()).toHaveLength(12)
    fireEvent.click(screen.getByRole('radio', { name: 'Passphrase' }))
    expect(getSettings().pwGen.mode).toBe('passphrase')
    // five words with a capital and a digit by default
    expect(shown().split('-')).toHaveLength(5)
    expect(screen.getByTestId('password-strength').dataset.strength).toBe('strong')
    fireEvent.click(screen.getByRole('button', { name: '8' }))
    expect(getSettings().pwGen.words).toBe(8)
    expect(shown().split('-')).toHaveLength(8)
  })

  it('clamps the typed length when the field is left', () => {
    render(<PasswordGeneratorModal onClose={() => {}} />)
    const field = screen.getByLabelText('Length', { selector: 'input[type=number]' })
    fireEvent.change(field, { target: { value: '200' } })
    fireEvent.blur(field)
    expect(getSettings().pwGen.length).toBe(64)
    expect(shown()).toHaveLength(64)
  })
})
