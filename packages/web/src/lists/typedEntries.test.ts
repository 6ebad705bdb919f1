// File entries, the links of other items and the bookmark quick add.
import { beforeAll, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import type { NoteRecord } from '@/store/notesRepo'
import { fileItemsOf, fileKindOf, fileTypeTag, linksInBody, linksInItems, quickAddBookmark, showsThumbnail } from './typedEntries'

beforeAll(async () => {
  await bootLanguage
})

let seq = 0
function item(title: string, body: string, over: Partial<NoteRecord> = {}): NoteRecord {
  seq++
  const at = new Date(Date.UTC(2026, 0, 1, 0, seq)).toISOString()
  return {
    id: `n${seq}`, title, body, tags: [], createdAt: at, updatedAt: at, dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0,
    pinProtected: 0, folderId: null, ...over,
  }
}
const uuid = (n: number) => `${String(n).padStart(8, '0')}-0000-4000-8000-000000000000`
const pic = (n: number) => `![](ml:img/${uuid(n)})`
const file = (name: string, size: string, mime: string, n: number) => `[${name}|${size}|${mime}](ml:file/${uuid(n)})`

describe('file cards', () => {
  it.each([
    ['report.pdf', 'application/pdf', 'PDF'],
    ['archive.tar.gz', 'application/gzip', 'GZ'],
    ['notes.markdown', 'text/markdown', 'MARKDOWN'],
    ['data', 'application/vnd.ms-powerpoint', null],
    ['db', 'application/x-sqlite3', 'X-SQLITE3'],
    ['blob', 'application/octet-stream', null],
    ['song', 'audio/mpeg', 'MPEG'],
    ['', '', null],
  ])('names the type of %s (%s) %s', (name, mime, tag) => {
    expect(fileTypeTag({ name, mime })).toBe(tag)
  })

  it.each([
    [{ kind: 'image', mime: 'image/*' }, true],
    [{ kind: 'attachment', mime: 'image/png' }, true],
    [{ kind: 'attachment', mime: 'application/pdf' }, false],
    // The one entry of an item locked away carries no type.
    [{ kind: 'attachment', mime: '' }, false],
  ] as const)('shows a thumbnail for %o: %s', (e, shown) => {
    expect(showsThumbnail(e)).toBe(shown)
  })
})

describe('fileItemsOf', () => {
  it('names the pictures of a note after it, the first one without a number', () => {
    const entries = fileItemsOf([item('T', `${pic(1)}\n${pic(2)}\n${pic(3)}`), item('', pic(4))])
    expect(entries.map((e) => e.label)).toEqual(['Image, Untitled', 'Image, T', 'Image 2, T', 'Image 3, T'])
    expect(entries.every((e) => e.kind === 'image' && e.mime === 'image/*' && e.size === 0)).toBe(true)
  })

  it('labels the one attachment of a titled file item with its title, several by their names', () => {
    const one = fileItemsOf([item('Report', file('report.pdf', '2048', 'application/pdf', 5), { type: 'file' })])
    expect(one.map((e) => [e.label, e.name, e.size, e.standalone])).toEqual([['Report', 'report.pdf', 2048, true]])
    const two = fileItemsOf([item('Report', `${file('a.pdf', '1', 'application/pdf', 6)}\n${file('b.zip', '2', '', 7)}`, { type: 'file' })])
    expect(two.map((e) => [e.label, e.mime])).toEqual([['a.pdf', 'application/pdf'], ['b.zip', 'application/octet-stream']])
  })

  it.each([['1.5 MB', 1_500_000], ['1.5 mb', 1_500_000], ['12 KB', 12_000], ['3 Gb', 3_000_000_000], ['n/a', 0]])('reads the size text %s', (text, size) => {
    const [e] = fileItemsOf([item('x', file('f.bin', text as string, 'application/x', 8))])
    expect(e.size).toBe(size)
    expect(e.sizeLabel).toBe(text)
  })

  it('reads a line of a million "[" in one pass', () => {
    expect(fileItemsOf([item('x', '['.repeat(1_000_000)), item('y', '['.repeat(1_000) + '\n' + file('a.pdf', '1', 'application/pdf', 11))]).map((e) => e.name)).toEqual(['a.pdf'])
  })

  it('collapses a PIN-locked item into one entry without type', () => {
    const locked = item('Secret', `${file('a.pdf', '1', 'application/pdf', 9)}\n${file('b.pdf', '1', 'application/pdf', 10)}`, { pinProtected: 1 })
    const entries = fileItemsOf([locked], (n) => n.pinProtected === 1)
    expect(entries).toHaveLength(1)
    expect(entries[0]).toMatchObject({ kind: 'attachment', name: 'Secret', label: 'Secret', mime: '', size: 0 })
  })

  it.each([[{ kind: 'image', mime: 'image/*' }, 'image'], [{ kind: 'attachment', mime: 'image/png' }, 'image'], [{ kind: 'attachment', mime: 'audio/ogg' }, 'audio'], [{ kind: 'attachment', mime: 'application/pdf' }, 'document']] as const)(
    'kind of %o is %s', (e, kind) => {
      expect(fileKindOf(e)).toBe(kind)
    },
  )
})

describe('links in other items', () => {
  it.each([
    ['the final full stop dropped', 'See https://a.example/x.', ['https://a.example/x']],
    ['after a less-than sign, up to the greater-than', 'go <https://b.example/p> now', ['https://b.example/p']],
    ['ends at a closing bracket or a quote; not after a bracket', 'x https://c.example/q) y https://d.example/r" (https://z.example', ['https://c.example/q', 'https://d.example/r']],
    ['not inside a word', 'xhttps://e.example', []],
    ['trailing marks removed', 'https://f.example/?!;:,', ['https://f.example/']],
    ['a Markdown link with its text, then bare ones', '[Site](https://g.example/a) and https://h.example', ['https://g.example/a', 'https://h.example']],
    ['one per address in a body', 'https://i.example https://i.example', ['https://i.example']],
    ['other schemes ignored', 'ftp://j.example and [x](ftp://k.example)', []],
  ])('%s', (_name, body, urls) => {
    expect(linksInBody(body).map((l) => l.url)).toEqual(urls)
  })

  it('lists an address found in two notes once, and skips bookmarked, vault and protected items', () => {
    const bookmark = item('', JSON.stringify({ url: 'https://saved.example/' }), { type: 'link' })
    const items = [
      item('a', 'read https://same.example/page.'),
      item('b', 'again https://same.example/page and https://saved.example/'),
      item('c', 'https://vault.example', { type: 'login' }),
      item('d', 'https://secret.example', { pinProtected: 1 }),
      bookmark,
    ]
    expect(linksInItems(items, items).map((l) => [l.url, l.noteId])).toEqual([['https://same.example/page', items[0].id]])
  })
})

describe('bookmark quick add', () => {
  const existing = [item('', JSON.stringify({ url: 'https://example.com/' }), { type: 'link' })]
  it.each([
    ['a host name becomes its https address', 'news.example.org', { ok: true, url: 'https://news.example.org/' }],
    ['another scheme is invalid', 'ftp://files.example.com', { ok: false, mark: 'invalid' }],
    ['no dot is invalid', 'intranet', { ok: false, mark: 'invalid' }],
    ['a saved address is a duplicate', 'example.com', { ok: false, mark: 'duplicate' }],
    ['blank marks nothing', '   ', { ok: false, mark: null }],
  ])('%s', (_name, text, result) => {
    expect(quickAddBookmark(text, existing)).toEqual(result)
  })
})
