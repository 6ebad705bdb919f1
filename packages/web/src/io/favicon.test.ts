import { afterEach, describe, expect, it, vi } from 'vitest'

const env = vi.hoisted(() => ({ demo: false, desktop: false, origin: 'https://sync.marrowleaf.app' }))
vi.mock('@/lib/demo', () => ({ isDemo: () => env.demo }))
vi.mock('@/native/bridge', () => ({ isDesktop: () => env.desktop }))
vi.mock('@/lib/serviceConfig', () => ({
  MAKER_SYNC_ORIGIN: 'https://sync.marrowleaf.app',
  serviceConfig: () => ({ origin: env.origin, appOrigin: 'https://app.marrowleaf.app' }),
}))

import { hostOfAddress, isPrivateHost, siteIconUrl } from './favicon'

afterEach(() => Object.assign(env, { demo: false, desktop: false, origin: 'https://sync.marrowleaf.app' }))

describe('private hosts', () => {
  it.each<[string, boolean]>([
    ['localhost', true],
    ['LOCALHOST:8080', true],
    ['printer.local', true],
    ['db.internal', true],
    ['router.home.arpa', true],
    ['app.localhost', true],
    ['::1', true],
    ['[::1]:443', true],
    ['fd12:3456::1', true],
    ['fe80::1', true],
    ['0.1.2.3', true],
    ['10.0.0.1', true],
    ['127.0.0.1:3000', true],
    ['169.254.1.1', true],
    ['172.16.0.1', true],
    ['172.31.255.255', true],
    ['172.32.0.1', false],
    ['172.15.0.1', false],
    ['192.168.1.1', true],
    ['192.169.1.1', false],
    ['8.8.8.8', false],
    ['2001:db8::1', false],
    ['example.com', false],
    ['local.example.com', false],
  ])('%s → %s', (host, priv) => {
    expect(isPrivateHost(host)).toBe(priv)
  })

  // Other spellings of the same private addresses: what a resolver or an address parser reads as them.
  it.each<string>([
    '127.1',
    '2130706433',
    '0x7f.0.0.1',
    '0177.0.0.1',
    '0:0:0:0:0:0:0:1',
    '::',
    '::ffff:127.0.0.1',
    '[::ffff:7f00:1]',
    '[::ffff:192.168.0.10]:80',
    '::ffff:a00:1',
    'localhost.',
  ])('%s is private', (host) => {
    expect(isPrivateHost(host)).toBe(true)
  })

  it.each<string>(['::ffff:8.8.8.8', '[2001:db8::7f00:1]', '1.2.3.4.example.com', '10.example.com'])('%s is not private', (host) => {
    expect(isPrivateHost(host)).toBe(false)
  })

  it.each<string>([
    'http://[::ffff:127.0.0.1]/admin',
    'http://[::ffff:c0a8:1]/',
    'http://[::]/',
    'https://2130706433/',
    'http://0x7f000001/',
    'http://127.1:8080/',
  ])('a link to %s asks for no icon', (href) => {
    expect(siteIconUrl(hostOfAddress(href))).toBe('')
  })
})

describe('site icon addresses', () => {
  it.each<[string, Partial<typeof env>, string, string]>([
    ['web: a path relative to the page', {}, 'WWW.Example.com ', '/favicon?domain=example.com'],
    ['desktop: the web origin', { desktop: true }, 'example.com', 'https://app.marrowleaf.app/favicon?domain=example.com'],
    ['desktop with a sync service of its own: nothing', { desktop: true, origin: 'https://sync.example.org' }, 'example.com', ''],
    ['demo mode: nothing', { demo: true }, 'example.com', ''],
    ['a private host: nothing', {}, '192.168.0.10', ''],
    ['an empty host: nothing', {}, '  ', ''],
    ['the host is URI-encoded', {}, 'bücher.de', '/favicon?domain=b%C3%BCcher.de'],
  ])('%s', (_, state, host, url) => {
    Object.assign(env, state)
    expect(siteIconUrl(host)).toBe(url)
  })
})

describe('the host of a typed address', () => {
  it.each<[string, string]>([
    ['example.com/path', 'example.com'],
    ['https://www.example.com/a?b', 'example.com'],
    ['HTTP://Sub.Example.com:8080/', 'sub.example.com'],
    ['  www.news.site  ', 'news.site'],
    ['ftp://files.example.com', 'ftp'],
    ['https://exa mple.com/x', 'exa mple.com'],
  ])('%s → %s', (address, host) => {
    expect(hostOfAddress(address)).toBe(host)
  })
})
