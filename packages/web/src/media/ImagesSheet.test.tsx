// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import i18next from 'i18next'
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import '@/i18n/i18n'
import { getSettings } from '@/store/userSettings'
import { ImagesSheet } from './ImagesSheet'

beforeAll(async () => {
  await i18next.changeLanguage('en')
  await i18next.loadNamespaces('settings')
})

const keys = () => {
  const s = getSettings()
  return [s.imageSpaceSaver, s.imageContactCeiling, s.imageStripMetadata]
}

describe('ImagesSheet', () => {
  afterEach(cleanup)

  it('shows the three switches in order, each writing its setting, and the reset restores all three', async () => {
    render(<ImagesSheet onClose={() => {}} />)
    const switches = await screen.findAllByRole('switch')
    expect(switches.map((s) => document.querySelector(`label[for="${s.id}"]`)!.textContent)).toEqual(['Space saver', 'Small contact photos', 'Remove location data'])
    expect(screen.getByText('New pictures are fitted into 2,048 pixels and saved at quality 85.')).toBeTruthy()
    expect(keys()).toEqual(['on', 'on', 'on'])
    act(() => fireEvent.click(switches[0]))
    act(() => fireEvent.click(switches[2]))
    expect(keys()).toEqual(['off', 'on', 'off'])
    expect((screen.getAllByRole('switch') as HTMLInputElement[]).map((s) => s.checked)).toEqual([false, true, false])
    act(() => fireEvent.click(screen.getByRole('button', { name: 'Reset to defaults' })))
    expect(keys()).toEqual(['on', 'on', 'on'])
  })
})
