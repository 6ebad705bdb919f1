// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { useState } from 'react'
import { afterEach, describe, expect, it } from 'vitest'
import '@/i18n/i18n'
import { PasswordField } from './PasswordField'

afterEach(() => cleanup())

function Controlled({ initial }: { initial: string }) {
  const [value, setValue] = useState(initial)
  return (
    <>
      <PasswordField label="Password" value={value} onChange={setValue} />
      <button type="button" onClick={() => setValue('replaced')}>replace</button>
      <output data-testid="state">{value.length}</output>
    </>
  )
}

describe('PasswordField', () => {
  it('is masked until revealed, and follows typing and outside changes', () => {
    const { container } = render(<Controlled initial="hunter2" />)
    const input = screen.getByLabelText('Password') as HTMLInputElement
    expect([input.type, input.value]).toEqual(['password', 'hunter2'])
    fireEvent.click(screen.getByRole('button', { name: 'Reveal Password' }))
    expect(input.type).toBe('text')
    fireEvent.click(screen.getByRole('button', { name: 'Hide Password' }))
    expect(input.type).toBe('password')
    fireEvent.change(input, { target: { value: 'correct horse' } })
    expect(screen.getByTestId('state').textContent).toBe('13')
    fireEvent.click(screen.getByRole('button', { name: 'replace' }))
    expect(input.value).toBe('replaced')
    // The value never reaches the markup.
    for (const secret of ['hunter2', 'correct horse', 'replaced']) expect(container.innerHTML).not.toContain(secret)
  })
})
