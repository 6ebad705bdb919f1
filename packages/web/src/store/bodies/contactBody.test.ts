import { describe, expect, it } from 'vitest'
import {
  addressLines,
  avatarHue,
  birthdayOf,
  contactDatesOf,
  contactInitials,
  contactTitle,
  emptyContact,
  formatContactDate,
  indexContact,
  initialsOf,
  isDuplicateContact,
  newContactIndex,
  parseContactBody,
  photoBytesOf,
  serializeContactBody,
  telUri,
  withPhotoBytes,
} from './contactBody'

describe('contact round trip', () => {
  it('keeps unknown members, first, and drops blank entries', () => {
    const body = JSON.stringify({
      last: 'Lovelace',
      first: ' Ada ',
      phones: [{ label: 'mobile', value: '   ' }],
      emails: [{ label: 'work', value: 'ada@example.com' }],
      pronouns: 'she/her',
      nested: { future: [1, 2] },
      addresses: [{ label: 'home', street: ' ', city: '', region: '', postal: '', country: '' }],
      extras: [{ name: 'X-SKYPE', params: { type: 'work' }, value: 'ada' }, { name: '', value: 'dropped' }],
      photo: 'ml:img/11111111-2222-3333-4444-555555555555',
      photoBytes: 1234.9,
      __proto__: { polluted: true },
    })
    const contact = parseContactBody(body)
    expect(contact.carried).toEqual({ pronouns: 'she/her', nested: { future: [1, 2] } })
    expect(contact.addresses).toEqual([])
    expect(contact.extras).toHaveLength(1)
    expect(contact.photoBytes).toBe(1234)
    const written = serializeContactBody(contact)
    expect(Object.keys(JSON.parse(written))).toEqual(['pronouns', 'nested', 'first', 'last', 'emails', 'photo', 'photoBytes', 'extras'])
    expect(JSON.parse(written)).toMatchObject({ first: 'Ada', pronouns: 'she/her' })
    expect(written).not.toContain('phones')
    expect(serializeContactBody(parseContactBody(written))).toBe(written)
    expect(({} as Record<string, unknown>).polluted).toBeUndefined()
  })

  it.each(['not json', '[]', '"text"', 'null'])('reads %j as the empty contact', (body) => {
    expect(parseContactBody(body)).toEqual(emptyContact())
  })
})

describe('birthdays and dates', () => {
  const withDates = (...dates: { label: string; value: string }[]) => parseContactBody(JSON.stringify({ dates }))
  it.each([
    ['1990-05-17', { month: 5, day: 17 }],
    ['19900517', { month: 5, day: 17 }],
    ['--0229', { month: 2, day: 29 }],
    ['--02-29', { month: 2, day: 29 }],
    ['1604-12-24', { month: 12, day: 24 }],
    ['1990-13-01', null],
    ['1990-00-10', null],
    ['May 5', null],
  ])('birthday %j → %j', (value, expected) => {
    expect(birthdayOf(withDates({ label: 'birthday', value }))).toEqual(expected)
  })

  it('takes the first birthday that parses and lists the other dates', () => {
    const c = withDates(
      { label: 'birthday', value: 'garbage' },
      { label: 'birthday', value: '--1224' },
      { label: 'anniversary', value: '2010-06-01' },
    )
    expect(birthdayOf(c)).toEqual({ month: 12, day: 24 })
    expect(contactDatesOf(c)).toEqual([{ label: 'anniversary', month: 6, day: 1 }])
  })

  it('formats with the year only when it is known', () => {
    expect(formatContactDate('1990-05-17', 'en-GB')).toBe('17 May 1990')
    expect(formatContactDate('--0229', 'en-GB')).toBe('29 February')
    expect(formatContactDate('1604-02-29', 'en-GB')).toBe('29 February')
    expect(formatContactDate('soon', 'en-GB')).toBe('soon')
  })
})

describe('photoBytesOf', () => {
  it.each([
    ['{"photo":"ml:img/x","photoBytes":2048}', 2048],
    ['{"photoBytes" : 17,"first":"A"}', 17],
    ['{"first":"A"}', 0],
    // A note that talks about photoBytes is not the member.
    ['{"notes":"set \\"photoBytes\\": 999 here","photoBytes":5}', 5],
    ['{"notes":"photoBytes\\":999","first":"x"}', 0],
    ['{"extras":[{"name":"photoBytes","value":3}]}', 0],
    ['garbage photoBytes: 7', 0],
  ])('%s → %d', (body, size) => {
    expect(photoBytesOf(body)).toBe(size)
  })

  it('sets the size of a known photo', () => {
    const body = JSON.stringify({ first: 'A', photo: 'ml:img/p' })
    expect(photoBytesOf(withPhotoBytes(body, () => 321))).toBe(321)
    expect(withPhotoBytes(body, () => null)).toBe(body)
  })
})

describe('names and display', () => {
  it('titles a contact by name, then nickname, company and first address', () => {
    const c = parseContactBody(JSON.stringify({ prefix: 'Dr', first: 'Ada', last: 'Lovelace' }))
    expect(contactTitle('  ', c)).toBe('Dr Ada Lovelace')
    expect(contactTitle(' Own ', c)).toBe('Own')
    expect(contactTitle('', parseContactBody('{"org":"ACME"}'))).toBe('ACME')
    expect(contactInitials('', c)).toBe('AL')
    expect(contactInitials('', parseContactBody('{"emails":[{"label":"","value":"zed@example.com"}]}'))).toBe('Z')
    expect(initialsOf('  élan  vital extra')).toBe('ÉV')
    expect(initialsOf('- 9 lives')).toBe('9L')
    expect(avatarHue(' Ada ')).toBe(avatarHue('ada'))
    expect(avatarHue('ada')).toBeGreaterThanOrEqual(0)
    expect(avatarHue('ada')).toBeLessThan(8)
    expect(telUri('+1 (555) 010-99 ext;2')).toBe('tel:+155501099;2')
  })

  it('writes address lines', () => {
    expect(addressLines({ label: '', street: '1 Main St\n Flat 2 ', city: 'Springfield', region: 'IL', postal: '62701', country: 'USA' })).toEqual([
      '1 Main St',
      'Flat 2',
      '62701 Springfield, IL',
      'USA',
    ])
  })
})

describe('duplicate index', () => {
  it('matches by UID, by name and phone, by name without phone, and by e-mail', () => {
    const index = newContactIndex()
    indexContact(index, '', JSON.stringify({ first: 'José', last: 'Núñez', phones: [{ label: '', value: '+34 600 111 222' }] }))
    indexContact(index, 'Nobody', JSON.stringify({ uid: 'uid-1' }))
    indexContact(index, 'Plain Name', '{}')
    indexContact(index, 'X', JSON.stringify({ emails: [{ label: '', value: ' Mail@Example.com ' }] }))

    expect(isDuplicateContact(index, '', JSON.stringify({ first: 'jose', last: 'nunez', phones: [{ label: '', value: '34600111222' }] }))).toBe(true)
    expect(isDuplicateContact(index, '', JSON.stringify({ first: 'Jose', last: 'Nunez', phones: [{ label: '', value: '999999' }] }))).toBe(false)
    expect(isDuplicateContact(index, 'Other', JSON.stringify({ uid: 'uid-1' }))).toBe(true)
    expect(isDuplicateContact(index, 'plain  name', '{}')).toBe(true)
    expect(isDuplicateContact(index, 'Y', JSON.stringify({ emails: [{ label: '', value: 'mail@example.com' }] }))).toBe(true)
    expect(isDuplicateContact(index, 'Fresh', '{}')).toBe(false)
  })
})
