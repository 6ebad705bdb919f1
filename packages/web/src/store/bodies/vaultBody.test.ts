import { describe, expect, it } from 'vitest'
import { cleanFileName, isDamagedBody, mergeVaultBody, vaultBodyFiles, vaultFilesOf, withVaultFiles } from './vaultBody'

const J = (v: unknown) => JSON.stringify(v)

describe('mergeVaultBody', () => {
  const base = J({ username: 'me', password: 'old' })
  it.each([
    ['other added notes, edited changed password', base, J({ username: 'me', password: 'new' }), J({ username: 'me', password: 'old', notes: 'hi' }), { username: 'me', password: 'new', notes: 'hi' }],
    ['edited removed a member', base, J({ username: 'me' }), J({ username: 'me', password: 'old', totp: 'X' }), { username: 'me', totp: 'X' }],
    ['both changed one member: edited wins', base, J({ username: 'me', password: 'mine' }), J({ username: 'me', password: 'theirs' }), { username: 'me', password: 'mine' }],
    ['untouched member keeps the other side', base, J({ username: 'me', password: 'old', url: 'u' }), J({ username: 'you', password: 'old' }), { username: 'you', password: 'old', url: 'u' }],
  ])('%s', (_name, b, e, o, expected) => {
    expect(JSON.parse(mergeVaultBody(b, e, o))).toEqual(expected)
  })

  it('lets the edited text win when the other side did not change or is not an object', () => {
    const edited = J({ username: 'x' })
    expect(mergeVaultBody(base, edited, base)).toBe(edited)
    expect(mergeVaultBody(base, edited, edited)).toBe(edited)
    expect(mergeVaultBody(base, edited, '[1]')).toBe(edited)
    expect(mergeVaultBody('oops', edited, J({ a: 1 }))).toBe(edited)
  })
})

describe('vault files', () => {
  const uuid = '11111111-2222-3333-4444-555555555555'
  it('lists valid entries, replaces them and removes the member when empty', () => {
    const body = J({ username: 'u', files: [`[a.pdf|12|application/pdf](ml:file/${uuid})`, 'junk', 3] })
    expect(vaultBodyFiles(JSON.parse(body))).toEqual([{ uuid, name: 'a.pdf', size: 12, mime: 'application/pdf' }])
    const none = withVaultFiles(body, [])
    expect(JSON.parse(none)).toEqual({ username: 'u' })
    const renamed = withVaultFiles(body, [{ uuid, name: 'bad|name\u202E\n.pdf', size: 5, mime: 'x/y' }])
    expect(JSON.parse(renamed).files).toEqual([`[bad name .pdf|5|x/y](ml:file/${uuid})`])
    expect(vaultFilesOf({ type: 'note', body: `see [b.txt|1|text/plain](ml:file/${uuid})` })).toHaveLength(1)
  })

  it('cleans file names', () => {
    expect(cleanFileName('   ')).toBe('Attachment')
    expect(cleanFileName('x'.repeat(300))).toHaveLength(200)
  })
})

describe('isDamagedBody', () => {
  const shape = { url: 'string', keywordTag: 'boolean', phonetic: 'object', phones: 'objects', photoBytes: 'number' } as const
  it.each([
    ['empty text is a new item', '', false],
    ['blank text is a new item', '  \n', false],
    ['an object of the right kinds', '{"url":"a","keywordTag":true,"phonetic":{},"phones":[{"value":"1"}],"photoBytes":3}', false],
    ['unknown members of any kind', '{"future":[1,{"x":null}],"url":"a"}', false],
    ['a prototype key as data', '{"__proto__":{"url":5},"url":"a"}', false],
    ['not JSON', '{"url": "a"', true],
    ['plain text', 'https://example.org', true],
    ['a list', '[{"url":"a"}]', true],
    ['a string', '"x"', true],
    ['null', 'null', true],
    ['a number where text is read', '{"url":5}', true],
    ['an object where text is read', '{"url":{"href":"a"}}', true],
    ['null where text is read', '{"url":null}', true],
    ['text where a list is read', '{"phones":"+41 1"}', true],
    ['a list holding text', '{"phones":["+41 1"]}', true],
    ['a list where an object is read', '{"phonetic":[]}', true],
    ['text where a flag is read', '{"keywordTag":"yes"}', true],
  ])('%s', (_name, text, damaged) => {
    expect(isDamagedBody(text, shape)).toBe(damaged)
  })
})
