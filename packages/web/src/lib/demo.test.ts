// @vitest-environment jsdom
// @vitest-environment-options {"url": "http://localhost:5173/?demo=1&apphost=1"}
import { describe, expect, it } from 'vitest'
import { DEMO_PHRASE, demoKey, firstDemoVisit, isAppHost, isBetaHost, isDemo, isDemoKey, isOwnSyncHost, isSiteHost, orDemo, resetDemoSession } from './demo'

describe('demo mode', () => {
  it('is on with demo=1, and the development host plays the app host when asked', () => {
    expect(isDemo()).toBe(true)
    expect(isAppHost()).toBe(true)
    expect(isSiteHost()).toBe(false)
    expect(isBetaHost()).toBe(false)
    expect(isOwnSyncHost()).toBe(true)
  })

  it('keeps per-device keys apart', () => {
    expect(demoKey('marrowleaf.theme')).toBe('marrowleaf.theme.demo')
    expect(isDemoKey('marrowleaf.theme.demo')).toBe(true)
    expect(isDemoKey('marrowleaf.theme')).toBe(false)
    expect(orDemo(false)).toBe(true)
  })

  it('a new demo session forgets every ".demo" key of both storages, and only those', () => {
    for (let i = 0; i < 5; i++) localStorage.setItem(`k${i}.demo`, 'x')
    localStorage.setItem('marrowleaf.language', 'de')
    sessionStorage.setItem('s.demo', 'x')
    resetDemoSession()
    expect(Object.keys(localStorage)).toEqual(['marrowleaf.language'])
    expect(Object.keys(sessionStorage)).toEqual([])
    expect(firstDemoVisit()).toBe(true)
    expect(firstDemoVisit()).toBe(false)
    localStorage.setItem('k.demo', 'kept')
    resetDemoSession() // same session: nothing is removed
    expect(localStorage.getItem('k.demo')).toBe('kept')
  })

  it('the demo phrase is a valid 12-word English recovery phrase', async () => {
    const { validateMnemonic } = await import('@scure/bip39')
    const { wordlist } = await import('@scure/bip39/wordlists/english.js')
    expect(DEMO_PHRASE.split(' ')).toHaveLength(12)
    expect(validateMnemonic(DEMO_PHRASE, wordlist)).toBe(true)
  })
})
