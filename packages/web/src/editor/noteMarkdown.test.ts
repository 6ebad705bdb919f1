import { describe, expect, it } from 'vitest'
import { type MarkdownNote, noteToMarkdown, trimBlankLines, unescapeQuotes } from './noteMarkdown'

const base: MarkdownNote = {
  title: 'Trip',
  body: 'Body text',
  createdAt: '2026-01-02T03:04:05.000Z',
  updatedAt: '2026-01-03T00:00:00.000Z',
}

const frontMatter = (text: string) => text.split('\n---\n')[0].split('\n').slice(1)

describe('noteToMarkdown', () => {
  it('writes the short form', () => {
    expect(noteToMarkdown({ ...base, editedAt: '2026-01-04T00:00:00.000Z', tags: ['x', 'y'] })).toBe(
      [
        '---',
        'title: "Trip"',
        'created: 2026-01-02T03:04:05.000Z',
        'updated: 2026-01-04T00:00:00.000Z',
        'tags: [x, y]',
        '---',
        '',
        'Body text',
        '',
      ].join('\n'),
    )
  })

  it.each<[string, Partial<MarkdownNote>, string[], string]>([
    ['double quotes escaped', { title: 'Say "hi"' }, [], 'title: "Say \\"hi\\""'],
    ['a trailing backslash escaped', { title: 'C:\\' }, [], 'title: "C:\\\\"'],
    ['a title on one line', { title: '  One \n\n two  ' }, [], 'title: "One two"'],
    ['a folder name with a slash', {}, ['A/B'], 'folder: A\\/B'],
    ['a folder path', {}, ['Work', 'Q1'], 'folder: Work/Q1'],
    ['a folder with a backslash', {}, ['a\\b'], 'folder: a\\\\b'],
    ['a folder starting with "#"', {}, ['#inbox'], 'folder: "#inbox"'],
    ['a folder starting with "-"', {}, ['- list'], 'folder: "- list"'],
    ['a folder starting with a backtick', {}, ['`x'], 'folder: "`x"'],
    ['a folder starting with "%"', {}, ['%'], 'folder: "%"'],
    ['a folder holding ": "', {}, ['a: b'], 'folder: "a: b"'],
    ['a folder holding " #"', {}, ['a #b'], 'folder: "a #b"'],
    ['a folder named true', {}, ['true'], 'folder: "true"'],
    ['a folder that is a number', {}, ['2026'], 'folder: "2026"'],
    ['a folder starting with a quote', {}, ['"q'], 'folder: "\\"q"'],
    ['a journal entry', { type: 'journal' }, [], 'type: journal'],
    ['a note with trackers', { trackers: { mood: 3 } }, [], 'type: note'],
  ])('%s', (_, extra, folder, line) => {
    expect(frontMatter(noteToMarkdown({ ...base, ...extra }, false, folder))).toContain(line)
  })

  it('writes trackers except for logins in the short form', () => {
    expect(frontMatter(noteToMarkdown({ ...base, trackers: { mood: 3 } }))).toContain('trackers: {"mood":3}')
    expect(frontMatter(noteToMarkdown({ ...base, type: 'login', trackers: { a: 1 } })).join('\n')).not.toContain('trackers')
    expect(frontMatter(noteToMarkdown({ ...base, type: 'login', trackers: { a: 1 } }, true))).toContain('trackers: {"a":1}')
  })

  it('writes the full form of backups in order', () => {
    const lines = frontMatter(
      noteToMarkdown({ ...base, id: 'n1', starred: 1, trashed: 0, locked: 0, pinProtected: 1, archived: 1, folderId: 'f1' }, true),
    )
    expect(lines.slice(3)).toEqual(['id: n1', 'type: note', 'starred: true', 'trashed: false', 'locked: false', 'pinProtected: true', 'archived: true', 'folderId: f1'])
  })

  it('a title ending in a backslash reads back', () => {
    const line = frontMatter(noteToMarkdown({ ...base, title: 'path\\ "x" \\' }))[0]
    const value = /^title: "(.*)"$/.exec(line)![1]
    expect(unescapeQuotes(value)).toBe('path\\ "x" \\')
  })
})

describe('unescapeQuotes and trimBlankLines', () => {
  it.each([
    ['say \\"hi\\"', 'say "hi"'],
    ['C:\\\\', 'C:\\'],
    ['old \\x form', 'old \\x form'],
  ])('%j', (text, out) => expect(unescapeQuotes(text)).toBe(out))

  it.each([
    ['\n\r\nbody\n \n', 'body\n '],
    ['  body  ', '  body  '],
    ['\r\n\r\n', ''],
  ])('%j', (text, out) => expect(trimBlankLines(text)).toBe(out))
})
