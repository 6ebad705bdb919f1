// @vitest-environment jsdom
// Every labelled control of the kit on the one layout: its label names the control, the line
// under it describes the control where the control points to it, and an id given is kept.
import { cleanup, render, screen } from '@testing-library/react'
import type { ReactElement } from 'react'
import { afterEach, describe, expect, it } from 'vitest'
import '@/i18n/i18n'
import { FormRow } from '@/items/VaultFormParts'
import { PasswordField } from '@/security/PasswordField'
import { LabelledField, hintId } from './LabelledField'
import { Select } from './Select'
import { TextField } from './TextField'

afterEach(() => cleanup())

const OPTIONS = [{ value: 'a', label: 'Apple' }, { value: 'b', label: 'Berry' }]

const CASES: { name: string; field: ReactElement; control: string; described: boolean; id?: string }[] = [
  { name: 'a password field', field: <PasswordField label="Name" value="" hint="Under it" />, control: 'INPUT', described: true },
  {
    name: 'a vault form row',
    field: <FormRow label="Name" hint="Under it" actions={<button type="button">copy</button>}>{(id) => <textarea id={id} />}</FormRow>,
    control: 'TEXTAREA',
    described: false,
  },
  { name: 'a select', field: <Select label="Name" value="a" options={OPTIONS} onChange={() => {}} id="given" />, control: 'SELECT', described: false, id: 'given' },
  { name: 'a text field', field: <TextField label="Name" hint="Under it" id="given" />, control: 'INPUT', described: true, id: 'given' },
]

describe('a labelled field', () => {
  it.each(CASES)('of $name names its control, with the line under it', ({ field, control, described, id }) => {
    const { container } = render(field)
    const el = screen.getByLabelText('Name')
    expect(el.tagName).toBe(control)
    if (id) expect(el.id).toBe(id)
    // One label, over the control, the wrapper the layout's.
    expect(container.querySelectorAll('label')).toHaveLength(1)
    expect(container.firstElementChild!.className).toBe('flex flex-col gap-1.5')
    expect(container.firstElementChild!.firstElementChild!.tagName).toBe('LABEL')
    if (described) {
      expect(el.getAttribute('aria-describedby')).toBe(hintId(el.id))
      expect(document.getElementById(hintId(el.id))!.textContent).toBe('Under it')
    } else if (control !== 'SELECT') {
      expect(document.getElementById(hintId(el.id))!.textContent).toBe('Under it')
    }
  })

  it('draws no label without one, and no line without a hint', () => {
    const { container } = render(
      <LabelledField id="x" className="w-40">
        <input id="x" />
      </LabelledField>,
    )
    expect(container.innerHTML).toBe('<div class="flex flex-col gap-1.5 w-40"><input id="x"></div>')
  })

  it('puts the line in the tone asked for', () => {
    render(<FormRow label="Name" hint="Careful" tone="danger">{(id) => <input id={id} />}</FormRow>)
    const line = document.getElementById(hintId(screen.getByLabelText('Name').id))!
    expect([line.textContent, line.className]).toEqual(['Careful', 'text-xs text-danger'])
  })
})
