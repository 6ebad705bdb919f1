// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { authContextValue, authStateOf } from '@/test/authContext'
import { AuthContext, type AuthContextValue, type AuthState } from './authState'
import DeviceLimitModal from './DeviceLimitModal'
import type { DeviceRow } from './devices'

beforeAll(async () => {
  await bootLanguage
})
afterEach(cleanup)

const now = Date.now()
const row = (id: string, name: string, extra: Partial<DeviceRow> = {}): DeviceRow => ({
  device_id: id.repeat(32).slice(0, 32),
  device_name: name,
  platform: 'web',
  created_at: new Date(now - 86_400_000).toISOString(),
  last_seen_at: new Date(now - 3_600_000).toISOString(),
  revoked_at: null,
  device_group: null,
  app_version: '0.726.9',
  ...extra,
})

function mount(overrides: Partial<AuthContextValue>, state: Partial<AuthState> = {}) {
  const base = authStateOf('device_limit_reached') as Extract<AuthState, { status: 'device_limit_reached' }>
  const auth = {
    ...base,
    phrase: 'alpha bravo',
    devices: [row('a', 'Linux'), row('b', 'Desktop app on Linux', { platform: 'desktop' }), row('c', 'Windows', { revoked_at: new Date(now - 60_000).toISOString() })],
    ...state,
  } as AuthState
  render(
    <AuthContext.Provider value={authContextValue(auth, overrides)}>
      <DeviceLimitModal />
    </AuthContext.Provider>,
  )
}

describe('the device-limit dialog', () => {
  it('lists the active devices with their kind and short id, the removed ones apart', () => {
    mount({})
    expect(screen.getByText('Device limit reached')).toBeTruthy()
    expect(screen.getByText('This account allows up to 2 active devices, and 2 are in use. Remove one to sign in here.')).toBeTruthy()
    const active = screen.getByRole('list', { name: 'Active devices' })
    expect(active.querySelectorAll('li')).toHaveLength(2)
    expect(active.textContent).toContain('aaaaaa')
    expect(active.textContent).toContain('Browser · last active')
    expect(active.textContent).toContain('Desktop app · last active')
    const removed = screen.getByRole('list', { name: 'Recently removed' })
    expect(removed.querySelector('li')!.className).toContain('opacity')
    expect(removed.textContent).toContain('Removed')
    expect(removed.querySelectorAll('button')).toHaveLength(0)
    expect(screen.queryByText('Save your recovery phrase')).toBeNull()
  })

  it('shows "Removing..." with every button disabled while a removal runs, and its error after', async () => {
    let finish: (v: { ok: boolean; error?: string }) => void = () => {}
    const resolveDeviceLimit = vi.fn(() => new Promise<{ ok: boolean; error?: string }>((r) => (finish = r)))
    mount({ resolveDeviceLimit })
    const [first] = screen.getAllByRole('button', { name: 'Remove' })
    fireEvent.click(first)
    expect(resolveDeviceLimit).toHaveBeenCalledWith('a'.repeat(32))
    expect(screen.getByRole('button', { name: 'Removing...' })).toBeTruthy()
    for (const button of screen.getAllByRole('button')) expect((button as HTMLButtonElement).disabled).toBe(true)
    await act(async () => finish({ ok: false, error: 'Limit still reached. Try again.' }))
    expect(screen.getByRole('alert').textContent).toBe('Limit still reached. Try again.')
    for (const button of screen.getAllByRole('button')) expect((button as HTMLButtonElement).disabled).toBe(false)
  })

  it('signs out keeping unsynced notes', () => {
    const signOut = vi.fn(async () => {})
    mount({ signOut })
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }))
    expect(signOut).toHaveBeenCalledWith({ keepUnsyncedNotes: true })
  })

  it('offers the phrase of an OAuth sign-in before anything is removed', () => {
    mount({}, { method: 'oauth' })
    expect(screen.getByText('Save your recovery phrase')).toBeTruthy()
    expect(screen.queryByTestId('limit-phrase')).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'Show recovery phrase' }))
    expect(screen.getByTestId('limit-phrase').textContent).toBe('alpha bravo')
    fireEvent.click(screen.getByRole('button', { name: 'Hide' }))
    expect(screen.queryByTestId('limit-phrase')).toBeNull()
  })
})
