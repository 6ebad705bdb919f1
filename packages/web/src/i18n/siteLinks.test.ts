// @vitest-environment jsdom
import { expect, it } from 'vitest'
import { isSameOriginPath, siteUrl } from './siteLinks'

it.each([
  ['/help', true],
  ['/de/help?x=1', true],
  ['//evil.example/x', false],
  ['/\\evil.example', false],
  ['https://example.com/', false],
  ['help', false],
])('isSameOriginPath(%j) = %s', (path, same) => {
  expect(isSameOriginPath(path)).toBe(same)
})

it('on the website itself, site links stay paths', () => {
  expect(siteUrl('/en/help')).toBe('/en/help')
})
