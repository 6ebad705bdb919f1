import { describe, expect, it } from 'vitest'
import {
  bookmarkAutolink,
  bookmarkHost,
  bookmarksByUrl,
  duplicateBookmark,
  normalizeBookmarkUrl,
  parseLinkBody,
  serializeLinkBody,
} from './linkBody'

describe('normalizeBookmarkUrl', () => {
  it.each([
    ['example.com', 'https://example.com/'],
    ['  https://Example.COM/a b ', 'https://example.com/a%20b'],
    ['http://example.com', 'http://example.com/'],
    ['localhost:8080', 'https://localhost:8080/'],
    ['http://localhost', 'http://localhost/'],
    ['www.example.com/path?q=1#x', 'https://www.example.com/path?q=1#x'],
    ['intranet', null],
    ['mailto:someone@example.com', null],
    ['javascript:alert(1)', null],
    ['ftp://example.com', null],
    ['', null],
    ['   ', null],
    ['https://', null],
  ])('%j → %j', (input, expected) => {
    expect(normalizeBookmarkUrl(input)).toBe(expected)
  })
})

describe('link bodies', () => {
  it.each([
    ['{"url":"https://a.example","keyword":"k","keywordTag":"yes"}', { url: 'https://a.example', keyword: 'k' }],
    ['{"url":"https://a.example","keyword":"","keywordTag":true}', { url: 'https://a.example' }],
    ['{"url":"https://a.example","keyword":"k","keywordTag":true}', { url: 'https://a.example', keyword: 'k', keywordTag: true }],
    ['{broken', { url: '' }],
    ['[1]', { url: '' }],
  ])('parses %s', (body, expected) => {
    expect(parseLinkBody(body)).toEqual(expected)
  })

  it('writes url, then keyword, then the flag', () => {
    expect(serializeLinkBody('u', 'k', true)).toBe('{"url":"u","keyword":"k","keywordTag":true}')
    expect(serializeLinkBody('u', undefined, true)).toBe('{"url":"u"}')
  })

  it('shows the host without www', () => {
    expect(bookmarkHost('https://www.example.com/x')).toBe('example.com')
    expect(bookmarkHost('not a url/with/path')).toBe('not a url')
  })

  it('finds another bookmark with the same address', () => {
    const items = [
      { id: 'a', type: 'link', body: serializeLinkBody('https://Example.com') },
      { id: 'b', type: 'link', body: serializeLinkBody('https://example.com/') },
      { id: 'c', type: 'link', body: serializeLinkBody('https://other.example'), trashed: 1 },
    ]
    const map = bookmarksByUrl(items)
    expect(duplicateBookmark(map, 'https://example.com/', 'b')).toBe('a')
    expect(duplicateBookmark(map, 'https://example.com', 'a')).toBeNull()
    expect(duplicateBookmark(map, 'https://other.example', 'x')).toBeNull()
    expect(bookmarkAutolink(items[0])).toBe('<https://Example.com>')
    expect(bookmarkAutolink({ type: 'note', body: '' })).toBeNull()
  })
})
