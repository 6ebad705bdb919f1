// Adding an authenticator: the enrolment answer's checks, the link the app scans, the backup key
// as it is typed and shown, the confirm step's readiness and the backup file.
import { describe, expect, it } from 'vitest'
import { authenticatorLink, backupFileText, checkedEnrolment, confirmReady, groupedKey, normaliseBackupKey } from './twoFactorSetup'

const KEY = 'JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP'
const URI = `otpauth://totp/Marrowleaf:abcd1234?secret=${KEY}&issuer=Marrowleaf&algorithm=SHA1&digits=6&period=30`

describe('checkedEnrolment', () => {
  it.each([
    ['a matching secret and link', KEY, URI, null],
    ['a secret in lower case with spaces, as the link has it', 'jbsw y3dp-ehpk 3pxp jbsw y3dp ehpk 3pxp', URI, null],
    ['a 15-character secret', KEY.slice(0, 15), URI.replace(KEY, KEY.slice(0, 15)), 'invalid_totp_secret'],
    ['a secret with a 1', `${KEY.slice(0, 31)}1`, URI, 'invalid_totp_secret'],
    ['a secret of 129 characters', 'A'.repeat(129), URI, 'invalid_totp_secret'],
    ['no secret', undefined, URI, 'invalid_totp_secret'],
    ['a link with another secret', KEY, URI.replace(KEY, 'A'.repeat(32)), 'invalid_totp_uri'],
    ['a hotp link', KEY, URI.replace('//totp/', '//hotp/'), 'invalid_totp_uri'],
    ['an https link', KEY, `https://example.com/?secret=${KEY}`, 'invalid_totp_uri'],
    ['no link', KEY, 'not a link', 'invalid_totp_uri'],
  ])('%s', (_name, secret, uri, refusal) => {
    if (refusal) expect(() => checkedEnrolment(secret, uri)).toThrow(refusal)
    else expect(checkedEnrolment(secret, uri).key).toBe(KEY)
  })
})

describe('the backup key', () => {
  it.each([
    ['as shown', groupedKey(KEY), true],
    ['in lower case with spaces', groupedKey(KEY).toLowerCase(), true],
    ['with hyphens', KEY.replace(/(.{4})/g, '$1-'), true],
    ['one character off', `${KEY.slice(0, 31)}Q`, false],
    ['cut short', KEY.slice(0, 28), false],
  ])('typed %s', (_name, typed, ok) => expect(confirmReady(typed, KEY, '123456')).toBe(ok))

  it.each([
    ['six digits', '123456', true],
    ['five digits', '12345', false],
    ['seven digits', '1234567', false],
    ['letters', '12345a', false],
  ])('with a code of %s', (_name, code, ok) => expect(confirmReady(KEY, KEY, code)).toBe(ok))

  it('is shown in groups of four and compared without spaces, hyphens or case', () => {
    expect(groupedKey(KEY)).toBe('JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP')
    expect(normaliseBackupKey(' jb-sw y3 ')).toBe('JBSWY3')
  })
})

describe('authenticatorLink', () => {
  it('names the issuer and the vault, keeping the answered query with our issuer', () => {
    const raw = authenticatorLink(new URL(URI), 'Marrow & Co', 'Vault abcd1234')
    expect(raw.split('?')[0]).toBe('otpauth://totp/Marrow%20%26%20Co:Vault%20abcd1234')
    const link = new URL(raw)
    expect(link.searchParams.get('secret')).toBe(KEY)
    expect(link.searchParams.get('issuer')).toBe('Marrow & Co')
    expect(link.searchParams.get('digits')).toBe('6')
  })
})

describe('backupFileText', () => {
  it('holds the title, the key and the three notices, each after an empty line', () => {
    const text = backupFileText(KEY, { title: 'T', warning: 'W', restore: 'R', finalWarning: 'F' })
    expect(text.split('\n')).toEqual(['T', '', KEY, '', 'W', '', 'R', '', 'F', ''])
  })
})
