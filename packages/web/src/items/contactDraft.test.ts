// The contact form's draft: the rows each list keeps, the field limits, and what a save writes
// (the merge over the body at edit start, the title that follows the name, the empty refusal).
import { describe, expect, it } from 'vitest'
import { emptyContact, parseContactBody, serializeContactBody } from '@/store/bodies/contactBody'
import {
  LIMITS, addList, clip, draftOf, draftRows, isEmptyContact, planContactSave, removeRow, setAddress, setPhonetic, setRow, setText,
  toDraft,
} from './contactDraft'

const row = (value: string, label = 'x') => ({ label, value })
const values = (rows: { value: string }[]) => rows.map((r) => r.value)

describe('draft rows', () => {
  it.each([
    ['phones always end in one empty "mobile" row', 'phones', [], [['mobile', '']]],
    ['e-mails always end in one empty "home" row', 'emails', [row('a@b.c')], [['x', 'a@b.c'], ['home', '']]],
    ['web addresses show nothing until they have an entry', 'urls', [], []],
    ['profiles get an empty unlabelled row after an entry', 'profiles', [row('@me')], [['x', '@me'], ['', '']]],
    ['dates get an "other" row', 'dates', [row('2000-01-02')], [['x', '2000-01-02'], ['other', '']]],
    ['related names get an "other" row', 'related', [row('Ann')], [['x', 'Ann'], ['other', '']]],
    ['blank entries are dropped except the last', 'phones', [row(' '), row('1'), row(''), row('2'), row('  ', 'work')], [['x', '1'], ['x', '2'], ['work', '  ']]],
  ] as const)('%s', (_name, list, rows, expected) => {
    expect(draftRows(list, rows.map((r) => ({ ...r }))).map((r) => [r.label, r.value])).toEqual(expected)
  })

  it('a stored contact becomes a draft with trailing rows and back without them', () => {
    const body = JSON.stringify({ first: 'Ada', phones: [{ label: 'work', value: '1' }], addresses: [{ label: 'home', city: 'Bern' }] })
    const d = draftOf(body)
    expect(values(d.phones)).toEqual(['1', ''])
    expect(values(d.emails)).toEqual([''])
    expect(d.urls).toEqual([])
    expect(d.addresses.map((a) => a.city)).toEqual(['Bern', ''])
    expect(JSON.parse(serializeContactBody(d))).toEqual(JSON.parse(serializeContactBody(parseContactBody(body))))
  })

  it('typing into the last row adds a new empty one; removing keeps one at the end', () => {
    let d = toDraft(emptyContact())
    d = setRow(d, 'phones', 0, { value: '555' })
    expect(d.phones.map((r) => [r.label, r.value])).toEqual([['mobile', '555'], ['mobile', '']])
    d = setRow(d, 'phones', 1, { value: '666', label: 'work' })
    expect(values(d.phones)).toEqual(['555', '666', ''])
    d = removeRow(d, 'phones', 0)
    expect(values(d.phones)).toEqual(['666', ''])
    d = removeRow(d, 'phones', 0)
    expect(values(d.phones)).toEqual([''])
    // An optional list keeps its empty row while the form is open; a new draft of the saved body drops it.
    d = addList(d, 'related')
    d = setRow(d, 'related', 0, { value: 'Bo' })
    d = removeRow(d, 'related', 0)
    expect(d.related).toEqual([{ label: 'other', value: '' }])
    expect(draftOf(serializeContactBody(d)).related).toEqual([])
  })

  it('adding a birthday labels the empty row instead of adding a second one', () => {
    let d = addList(toDraft(emptyContact()), 'dates', 'birthday')
    expect(d.dates).toEqual([{ label: 'birthday', value: '' }])
    d = addList(d, 'dates', 'anniversary')
    expect(d.dates).toEqual([{ label: 'anniversary', value: '' }])
  })
})

describe('field limits', () => {
  const long = (n: number) => 'a'.repeat(n + 5)
  it.each([
    ['a name', (d: ReturnType<typeof toDraft>) => setText(d, 'first', long(200)).first, 200],
    ['the company', (d: ReturnType<typeof toDraft>) => setText(d, 'org', long(200)).org, 200],
    ['the notes', (d: ReturnType<typeof toDraft>) => setText(d, 'notes', long(10_000)).notes, 10_000],
    ['a phonetic name', (d: ReturnType<typeof toDraft>) => setPhonetic(d, 'last', long(200)).phonetic.last, 200],
    ['a phone number', (d: ReturnType<typeof toDraft>) => setRow(d, 'phones', 0, { value: long(200) }).phones[0].value, 200],
    ['a label', (d: ReturnType<typeof toDraft>) => setRow(d, 'phones', 0, { label: long(40) }).phones[0].label, 40],
    ['a street', (d: ReturnType<typeof toDraft>) => setAddress({ ...d, addresses: [{ label: 'home', street: '', city: '', region: '', postal: '', country: '' }] }, 0, { street: long(500) }).addresses[0].street, 500],
    ['a city', (d: ReturnType<typeof toDraft>) => setAddress({ ...d, addresses: [{ label: 'home', street: '', city: '', region: '', postal: '', country: '' }] }, 0, { city: long(200) }).addresses[0].city, 200],
  ])('%s keeps at most its limit', (_name, apply, max) => {
    expect(apply(toDraft(emptyContact()))).toHaveLength(max)
  })

  it('the limits are the form\'s', () => {
    expect(LIMITS).toEqual({ text: 200, label: 40, street: 500, notes: 10_000 })
  })

  it('a cut never splits a surrogate pair', () => {
    expect(clip('a'.repeat(199) + '😀', 200)).toBe('a'.repeat(199))
    expect(clip('abc', 200)).toBe('abc')
  })
})

describe('an empty contact', () => {
  it.each([
    ['nothing at all', {}, true],
    ['only blank rows and spaces', { first: '  ', phones: [{ label: 'mobile', value: ' ' }] }, true],
    ['a first name', { first: 'Ada' }, false],
    ['a nickname', { nickname: 'A' }, false],
    ['a company', { org: 'Acme' }, false],
    ['a job title', { jobTitle: 'Chef' }, false],
    ['a phone', { phones: [{ label: 'mobile', value: '1' }] }, false],
    ['a related name', { related: [{ label: 'other', value: 'Bo' }] }, false],
    ['an address', { addresses: [{ label: 'home', country: 'CH' }] }, false],
    ['notes', { notes: 'met at a fair' }, false],
    ['a kept field of an imported card', { extras: [{ name: 'X-FOO', params: {}, value: 'bar' }] }, false],
  ])('%s: %s', (_name, body, empty) => {
    expect(isEmptyContact(parseContactBody(JSON.stringify(body)))).toBe(empty)
  })
})

describe('a save', () => {
  const body = (o: object) => JSON.stringify(o)
  const plan = (startBody: string, edit: (d: ReturnType<typeof draftOf>) => ReturnType<typeof draftOf>, storedBody = startBody, title = '') =>
    planContactSave({ startBody, draft: edit(draftOf(startBody)), storedBody, title })
  const written = (p: ReturnType<typeof planContactSave>) => {
    if (!p.ok) throw new Error('refused')
    return JSON.parse(p.body)
  }

  it('refuses a contact with nothing in it, with the fill-one message', () => {
    expect(plan('{}', (d) => setRow(d, 'phones', 0, { value: '   ' }))).toEqual({ ok: false, error: 'fillOne' })
    // Clearing the only name of a stored contact empties it too.
    expect(plan(body({ first: 'Ada' }), (d) => setText(d, 'first', ''))).toEqual({ ok: false, error: 'fillOne' })
  })

  it('keeps the members the form does not edit: photo, imported fields and unknown members', () => {
    const start = body({ first: 'Ada', photo: 'ml:img/p1', photoBytes: 1234, extras: [{ name: 'X-A', params: {}, value: 'v' }], future: { k: 1 }, uid: 'u1' })
    const out = written(plan(start, (d) => setText(d, 'last', 'Lovelace')))
    expect(out).toMatchObject({ first: 'Ada', last: 'Lovelace', photo: 'ml:img/p1', photoBytes: 1234, future: { k: 1 }, uid: 'u1' })
    expect(out.extras).toEqual([{ name: 'X-A', params: {}, value: 'v' }])
  })

  it('merges over the body at edit start: a change made elsewhere meanwhile survives unless the form changed the same member', () => {
    const start = body({ first: 'Ada', notes: 'old', org: 'Acme' })
    const stored = body({ first: 'Ada', notes: 'from the phone', org: 'Acme', photo: 'ml:img/new', photoBytes: 9 })
    const out = written(plan(start, (d) => setText(d, 'org', 'Analytical'), stored))
    expect(out).toMatchObject({ first: 'Ada', notes: 'from the phone', org: 'Analytical', photo: 'ml:img/new', photoBytes: 9 })
    // The same member changed on both sides: the form's value wins.
    const both = written(plan(start, (d) => setText(d, 'notes', 'mine'), stored))
    expect(both.notes).toBe('mine')
  })

  it('does not take a stored member the form left untouched for an edit: blank rows and spacing are no change', () => {
    const start = body({ first: 'Ada', phones: [{ label: 'work', value: '1' }] })
    const stored = body({ first: 'Ada', phones: [{ label: 'work', value: '1' }, { label: 'home', value: '2' }] })
    // The draft's trailing empty rows alone do not overwrite the phone added elsewhere.
    const out = written(plan(start, (d) => setText(d, 'nickname', 'Countess'), stored))
    expect(out.phones).toEqual([{ label: 'work', value: '1' }, { label: 'home', value: '2' }])
    expect(out.nickname).toBe('Countess')
  })

  it.each([
    ['an empty title takes the new derived name', body({ first: 'Ada' }), '', 'Ada Lovelace'],
    ['a title equal to the old derived name follows the name', body({ first: 'Ada' }), 'Ada', 'Ada Lovelace'],
    ['a title the user typed stays', body({ first: 'Ada' }), 'Countess', null],
    ['an unchanged derived title is not written again', body({ first: 'Ada', last: 'Lovelace' }), 'Ada Lovelace', null],
  ])('%s', (_name, start, title, expected) => {
    const p = plan(start, (d) => setText(d, 'last', 'Lovelace'), start, title)
    expect(p.ok && p.title).toBe(expected)
  })

  it('a derived name from the company or an e-mail when there is no name', () => {
    const p = plan('{}', (d) => setRow(d, 'emails', 0, { value: 'ada@example.org' }))
    expect(p.ok && p.title).toBe('ada@example.org')
    const q = plan(body({ emails: [{ label: 'home', value: 'ada@example.org' }] }), (d) => setText(d, 'org', 'Acme'), undefined, 'ada@example.org')
    expect(q.ok && q.title).toBe('Acme')
  })

  it('the title compares with the name derived from the body stored now, not at edit start', () => {
    const start = body({ first: 'Ada' })
    const stored = body({ first: 'Augusta' })
    // The title was derived from the stored "Augusta": it follows to the new name.
    const p = planContactSave({ startBody: start, draft: setText(draftOf(start), 'last', 'King'), storedBody: stored, title: 'Augusta' })
    expect(p.ok && p.title).toBe('Augusta King')
  })
})
