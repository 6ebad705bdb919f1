// @vitest-environment jsdom
// @vitest-environment-options {"url": "https://demo.marrowleaf.app/"}
// The demo invitation above the workspace on the demo host.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { APP_ORIGIN } from '@/lib/demo'
import { DemoBanner } from './FrameBanners'

beforeAll(async () => {
  await bootLanguage
})
afterEach(cleanup)

describe('demo banner', () => {
  it('invites to sign up, and its dismissal lasts until the page loads again', () => {
    const { unmount } = render(<DemoBanner />)
    const strip = screen.getByRole('region', { name: 'Try it with zero risk' })
    expect(strip.textContent).toContain("Nothing's saved here. Get your own encrypted notebook, free.")
    expect(within(strip).getByRole('link', { name: 'Create account' }).getAttribute('href')).toBe(`${APP_ORIGIN}/`)
    fireEvent.click(within(strip).getByRole('button', { name: 'Dismiss' }))
    expect(screen.queryByRole('region', { name: 'Try it with zero risk' })).toBeNull()
    unmount()
    render(<DemoBanner />)
    expect(screen.queryByRole('region', { name: 'Try it with zero risk' })).toBeNull()
  })
})
