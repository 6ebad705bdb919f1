// @vitest-environment jsdom
// An item's icon picker: picks are written at once, closing after one reports it, Cancel puts back the icon seen.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { useState } from 'react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { defaultSettings, type UserSettings } from '@/store/userSettingsShape'
import { NoteIconPicker } from './NoteIconPicker'

beforeAll(async () => {
  await bootLanguage
})
afterEach(cleanup)

function Harness({ start, onSaved, onClose, seen }: { start: UserSettings; onSaved: () => void; onClose: () => void; seen: (s: UserSettings) => void }) {
  const [settings, setSettings] = useState(start)
  return (
    <NoteIconPicker
      noteId="n1"
      name="Trip"
      settings={settings}
      mutateSettings={(change) => setSettings((s) => { const next = change(s); seen(next); return next })}
      onSaved={onSaved}
      onClose={onClose}
    />
  )
}

describe('NoteIconPicker', () => {
  it.each([
    ['Done after a pick keeps it and reports it', 'Done', 'airplane', 1],
    ['Cancel after a pick puts back the icon seen', 'Cancel', 'star', 0],
  ])('%s', async (_name, button, icon, saved) => {
    const start: UserSettings = { ...defaultSettings(), itemStyles: { 'n:n1': { icon: { v: 'star', at: '2026-01-01T00:00:00.000Z' } } } }
    let last: UserSettings = start
    const onSaved = vi.fn()
    const onClose = vi.fn()
    render(<Harness start={start} onSaved={onSaved} onClose={onClose} seen={(s) => (last = s)} />)
    const picker = await screen.findByTestId('look-picker')
    fireEvent.click(await within(picker).findByRole('button', { name: 'Airplane' }))
    await waitFor(() => expect(last.itemStyles['n:n1'].icon.v).toBe('airplane'))
    fireEvent.click(within(picker).getByRole('button', { name: button }))
    expect(last.itemStyles['n:n1'].icon.v).toBe(icon)
    expect(onSaved).toHaveBeenCalledTimes(saved)
    expect(onClose).toHaveBeenCalledOnce()
  })
})
