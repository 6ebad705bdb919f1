// @vitest-environment jsdom
// The glyph of a stored look, whatever the settings record names as its icon.
import { cleanup, render, waitFor } from '@testing-library/react'
import { Folder } from '@phosphor-icons/react'
import { afterEach, describe, expect, it } from 'vitest'
import { LookGlyph } from './LookGlyph'

afterEach(cleanup)

describe('LookGlyph', () => {
  it('draws a known icon once the drawings load', async () => {
    const { container } = render(<LookGlyph look={{ icon: 'star', color: 'red' }} fallback={Folder} />)
    await waitFor(() => expect(container.querySelector('svg[viewBox="0 0 256 256"] path')).not.toBeNull())
  })

  it.each(['constructor', '__proto__', 'toString', 'hasOwnProperty', 'no-such-icon'])(
    'an icon id "%s" that is no drawing shows the fallback',
    async (icon) => {
      render(<LookGlyph look={{ icon: 'star', color: null }} fallback={Folder} />)
      await waitFor(() => expect(document.querySelector('svg[viewBox="0 0 256 256"] path')).not.toBeNull())
      cleanup()
      const { container } = render(<LookGlyph look={{ icon, color: null }} fallback={Folder} />)
      const { container: plain } = render(<Folder size={16} />)
      expect(container.querySelector('svg')?.outerHTML).toBe(plain.querySelector('svg')?.outerHTML)
    },
  )
})
