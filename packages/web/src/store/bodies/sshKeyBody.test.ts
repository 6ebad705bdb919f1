import { readFileSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { describe, expect, it } from 'vitest'
import { bytesToBase64 } from '@marrowleaf/crypto'
import {
  cardBrand,
  cardExpiryYear,
  parseLoginBody,
  serializeCardBody,
  serializeLoginBody,
  sshKeyAlgorithm,
  sshKeyFingerprint,
} from './sshKeyBody'

const KEYS = new URL('./testdata/ssh-keys.pub', import.meta.url)
const FINGERPRINTS = new URL('./testdata/ssh-keys.fingerprints', import.meta.url)

describe('cardBrand', () => {
  it.each([
    ['4111 1111 1111 1111', 'Visa'],
    ['5105-1051-0510-5100', 'Mastercard'],
    ['2221000000000009', 'Mastercard'],
    ['2720990000000000', 'Mastercard'],
    ['2721000000000000', ''],
    ['378282246310005', 'Amex'],
    ['3056930009020004', 'Diners'],
    ['3095000000000000', 'Diners'],
    ['36227206271667', 'Diners'],
    ['6011111111111117', 'Discover'],
    ['6500000000000002', 'Discover'],
    ['6440000000000000', 'Discover'],
    ['3530111333300000', 'JCB'],
    ['7000000000000000', ''],
    ['6012000000000000', ''],
    ['abc', ''],
    ['', ''],
  ])('%j is %j', (number, brand) => {
    expect(cardBrand(number)).toBe(brand)
  })
})

it.each([
  ['27', 2027],
  ['2031', 2031],
  ['7', null],
  ['20x1', null],
])('cardExpiryYear(%j) = %j', (text, year) => {
  expect(cardExpiryYear(text)).toBe(year)
})

describe('sshKeyFingerprint', () => {
  const lines = readFileSync(KEYS, 'utf8').trim().split('\n')
  const expected = readFileSync(FINGERPRINTS, 'utf8').trim().split('\n')

  it.each(lines.map((line, i) => [line.split(' ')[0], line, expected[i]]))('%s matches ssh-keygen -lf', (_alg, line, out) => {
    const [, fingerprint, , algorithm] = out.match(/^\d+ (SHA256:\S+) (.*) \((\w+)\)$/)!
    expect(sshKeyFingerprint(line)).toBe(fingerprint)
    expect(sshKeyAlgorithm(line)).toBe(algorithm)
  })

  it('agrees with the installed ssh-keygen', () => {
    let live: string
    try {
      live = execFileSync('ssh-keygen', ['-lf', KEYS.pathname], { encoding: 'utf8' })
    } catch {
      return // no ssh-keygen here: the committed output above still holds
    }
    const ours = lines.map((l) => sshKeyFingerprint(l))
    expect(live.trim().split('\n').map((l) => l.split(' ')[1])).toEqual(ours)
  })

  it('gives empty for damaged or mislabelled key lines', () => {
    const [ed] = lines
    const [, blob] = ed.split(' ')
    expect(sshKeyFingerprint('ssh-ed25519')).toBe('')
    expect(sshKeyFingerprint('ssh-ed25519 not*base64')).toBe('')
    // The blob names ssh-ed25519, the line claims ssh-rsa.
    expect(sshKeyFingerprint(`ssh-rsa ${blob}`)).toBe('')
    expect(sshKeyFingerprint(`ssh-ed25519 ${bytesToBase64(new Uint8Array([0, 0, 0]))}`)).toBe('')
    expect(sshKeyAlgorithm('ecdsa-sha2-nistp521 AAAA')).toBe('ECDSA')
    expect(sshKeyAlgorithm('ssh-dss AAAA')).toBe('')
  })
})

describe('vault bodies keep what they do not know', () => {
  it('writes a login over its previous body', () => {
    const previous = JSON.stringify({ username: 'old', files: ['[a.txt|3|text/plain](ml:file/11111111-2222-3333-4444-555555555555)'], future: 1 })
    const login = { ...parseLoginBody(previous), username: 'new', password: 'pw' }
    expect(JSON.parse(serializeLoginBody(login, previous))).toEqual({
      username: 'new',
      password: 'pw',
      url: '',
      totp: '',
      notes: '',
      files: ['[a.txt|3|text/plain](ml:file/11111111-2222-3333-4444-555555555555)'],
      future: 1,
    })
    expect(parseLoginBody('not json')).toEqual({ url: '', username: '', password: '', totp: '', notes: '' })
  })

  it('writes a card over a damaged previous body', () => {
    const card = { cardholderName: 'A', cardNumber: '4111', expMonth: '01', expYear: '30', cvv: '1', billingZip: '', notes: '' }
    expect(JSON.parse(serializeCardBody(card, '[1,2]'))).toEqual(card)
  })
})
