import { describe, expect, it } from 'vitest'
import { type AppRootInput, appRootScreen, rootScreen } from './rootRoutes'

const at = (url: string) => {
  const u = new URL(url, 'http://127.0.0.1')
  return { pathname: u.pathname, search: u.search, hash: u.hash }
}

describe('root precedence', () => {
  it.each([
    ['/#ui-catalog', true, false, 'catalog'],
    ['/#ui-catalog', false, false, 'app'],
    ['/#ui-catalog-x', true, false, 'app'],
    ['/?about-window', false, true, 'about'],
    ['/?about-window=1', false, true, 'about'],
    ['/?about-window', false, false, 'app'],
    ['/burn', false, false, 'burn'],
    ['/burn/', false, false, 'burn'],
    ['/burn//', false, true, 'burn'],
    ['/burnt', false, false, 'app'],
    ['/burn?about-window#ui-catalog', true, true, 'catalog'],
    ['/de', false, false, 'app'],
  ])('%s (demo %s, desktop %s) → %s', (url, demo, desktop, screen) => {
    expect(rootScreen(at(url), demo, desktop)).toBe(screen)
  })
})

describe('App root precedence', () => {
  const base: AppRootInput = {
    languagePath: null, locked: false, status: 'authenticated', phraseStored: false, native: false,
    oauthReturn: false, demo: false, siteHost: false,
  }
  it.each<[string, Partial<AppRootInput>, string]>([
    ['a language path before everything', { languagePath: 'de', locked: true }, 'onboarding'],
    ['locked', { locked: true, status: 'oauth_hydrate_failed' }, 'lockScreen'],
    ['OAuth failure', { status: 'oauth_hydrate_failed' }, 'oauthFailed'],
    ['loading with a stored phrase', { status: 'loading', phraseStored: true }, 'spinner'],
    ['loading on the desktop', { status: 'loading', native: true }, 'spinner'],
    ['loading after an OAuth return', { status: 'loading', oauthReturn: true }, 'spinner'],
    ['loading in demo mode', { status: 'loading', demo: true }, 'spinner'],
    ['loading in a browser without a phrase', { status: 'loading' }, 'onboarding'],
    ['signed out', { status: 'onboarding' }, 'onboarding'],
    ['custody choice', { status: 'oauth_custody_choice' }, 'onboarding'],
    ['device limit', { status: 'device_limit_reached' }, 'deviceLimit'],
    ['signed in', {}, 'workspace'],
    ['signed in on the website host', { siteHost: true }, 'siteHost'],
    ['signed in on the website host in the desktop application', { siteHost: true, native: true }, 'workspace'],
    ['signed out on the website host', { siteHost: true, status: 'onboarding' }, 'onboarding'],
    ['a device limit on the website host', { siteHost: true, status: 'device_limit_reached' }, 'deviceLimit'],
    ['locked on the website host', { siteHost: true, locked: true }, 'lockScreen'],
  ])('%s', (_case, input, screen) => {
    expect(appRootScreen({ ...base, ...input })).toBe(screen)
  })
})
