// @vitest-environment jsdom
// The note link dialogs name the link's title as the user wrote it, markup and all.
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { NoteLinkDialogs } from './NoteLinkDialogs'

beforeAll(async () => {
  await bootLanguage
})

afterEach(() => cleanup())

describe('the note link dialogs', () => {
  it.each([
    ['missing', '<i>Plan</i> & <b>more'],
    ['ambiguous', '</highlight><strong>x</strong>'],
    ['missing', 'Tom &amp; Jerry <0>zero</0>'],
  ] as const)('%s: %j shows as written', (kind, title) => {
    const onCreate = vi.fn()
    render(<NoteLinkDialogs dialog={{ kind, title }} onCreate={onCreate} onClose={() => {}} />)
    const named = screen.getByRole('dialog').querySelector('strong')
    expect(named?.textContent).toBe(`“${title}”`)
    expect(screen.getByRole('dialog').querySelector('i, b, strong strong')).toBeNull()
    if (kind === 'missing') {
      fireEvent.click(screen.getByRole('button', { name: 'Create note' }))
      expect(onCreate).toHaveBeenCalledWith(title)
    }
  })
})
