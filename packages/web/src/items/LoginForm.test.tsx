// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { clearSettings } from '@/store/userSettings'
import { LoginForm } from './LoginForm'

beforeAll(async () => {
  await (await import('@/i18n/i18n')).bootLanguage
})
beforeEach(() => {
  localStorage.clear()
  clearSettings()
})
afterEach(() => cleanup())

const body = { url: '', username: 'me', password: 'old', totp: '', notes: '' }
const extras = { extraUrls: [], fields: [] }

describe('LoginForm password generator', () => {
  it.each([
    [false, true],
    [true, false],
  ])('read-only %s: the generate button is offered %s', (readOnly, offered) => {
    render(<LoginForm title="" body={body} extras={extras} readOnly={readOnly} onTitleChange={() => {}} onBodyChange={() => {}} onExtrasChange={() => {}} />)
    expect(screen.queryByRole('button', { name: 'Generate password' }) !== null).toBe(offered)
  })

  it('fills the password field with the generated password', () => {
    const onBodyChange = vi.fn()
    render(<LoginForm title="" body={body} extras={extras} readOnly={false} onTitleChange={() => {}} onBodyChange={onBodyChange} onExtrasChange={() => {}} />)
    fireEvent.click(screen.getByRole('button', { name: 'Generate password' }))
    const generated = screen.getByTestId('generated-password').textContent
    fireEvent.click(screen.getByRole('button', { name: 'Use password' }))
    expect(onBodyChange).toHaveBeenCalledWith({ ...body, password: generated })
    expect(generated).toHaveLength(20)
    expect(screen.queryByTestId('password-generator')).toBeNull()
  })
})
