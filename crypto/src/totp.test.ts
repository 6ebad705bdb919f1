import { describe, expect, it } from 'vitest'
import { bytesToHex, utf8ToBytes } from './encoding'
import { base32ToBytes, generateTotpCode, parseTotpInput, totpSecondsRemaining, type TotpAlgorithm } from './totp'

// RFC 6238 appendix B.
const SECRETS: Record<TotpAlgorithm, Uint8Array> = {
  SHA1: utf8ToBytes('12345678901234567890'),
  SHA256: utf8ToBytes('12345678901234567890123456789012'),
  SHA512: utf8ToBytes('1234567890123456789012345678901234567890123456789012345678901234'),
}
const RFC_6238: [number, string, string, string][] = [
  [59, '94287082', '46119246', '90693936'],
  [1111111109, '07081804', '68084774', '25091201'],
  [1111111111, '14050471', '67062674', '99943326'],
  [1234567890, '89005924', '91819424', '93441116'],
  [2000000000, '69279037', '90698825', '38618901'],
  [20000000000, '65353130', '77737706', '47863826'],
]

describe('generateTotpCode', () => {
  it.each(RFC_6238)('at %i s gives the RFC codes', (seconds, sha1, sha256, sha512) => {
    const at = seconds * 1000 + 999 // within the same second
    expect(generateTotpCode({ secret: SECRETS.SHA1, digits: 8, period: 30, algorithm: 'SHA1' }, at)).toBe(sha1)
    expect(generateTotpCode({ secret: SECRETS.SHA256, digits: 8, period: 30, algorithm: 'SHA256' }, at)).toBe(sha256)
    expect(generateTotpCode({ secret: SECRETS.SHA512, digits: 8, period: 30, algorithm: 'SHA512' }, at)).toBe(sha512)
  })

  it('keeps leading zeros and honours 6 digits and the period', () => {
    const p = { secret: SECRETS.SHA1, digits: 6, period: 30, algorithm: 'SHA1' as const }
    expect(generateTotpCode(p, 1111111109_000)).toBe('081804')
    expect(generateTotpCode({ ...p, period: 60 }, 59_000)).toBe(generateTotpCode(p, 0))
  })
})

describe('totpSecondsRemaining', () => {
  it.each([
    [30, 0, 30],
    [30, 29_999, 1],
    [30, 30_000, 30],
    [30, 59_500, 1],
    [60, 61_000, 59],
  ])('period %i at %i ms → %i', (period, now, left) => {
    expect(totpSecondsRemaining(period, now)).toBe(left)
  })
})

describe('parseTotpInput', () => {
  it('reads a Base32 secret typed in groups with spaces and dashes', () => {
    const parsed = parseTotpInput('  jbsw y3dp-ehpk 3pxp ')
    expect(parsed).not.toBeNull()
    expect(parsed!.secret).toHaveLength(10)
    expect(bytesToHex(parsed!.secret)).toBe('48656c6c6f21deadbeef')
    expect(parsed).toMatchObject({ digits: 6, period: 30, algorithm: 'SHA1' })
  })

  it('reads an otpauth link with its parameters', () => {
    const parsed = parseTotpInput('OTPAUTH://TOTP/Example:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example&digits=8&period=60&algorithm=sha256')
    expect(parsed).toMatchObject({ digits: 8, period: 60, algorithm: 'SHA256' })
    expect(bytesToHex(parsed!.secret)).toBe('48656c6c6f21deadbeef')
    expect(parseTotpInput('otpauth://totp/x?secret=JBSWY3DPEHPK3PXP')).toMatchObject({ digits: 6, period: 30, algorithm: 'SHA1' })
  })

  it.each([
    ['otpauth://hotp/Example?secret=JBSWY3DPEHPK3PXP&counter=1'],
    ['otpauth://totp/Example?secret=JBSWY3DPEHPK3PXP&digits=9'],
    ['otpauth://totp/Example?secret=JBSWY3DPEHPK3PXP&digits=5'],
    ['otpauth://totp/Example?secret=JBSWY3DPEHPK3PXP&digits=6.0'],
    ['otpauth://totp/Example?secret=JBSWY3DPEHPK3PXP&period=4'],
    ['otpauth://totp/Example?secret=JBSWY3DPEHPK3PXP&period=301'],
    ['otpauth://totp/Example?secret=JBSWY3DPEHPK3PXP&algorithm=MD5'],
    ['otpauth://totp/Example?issuer=x'],
    ['otpauth://totp/Example?secret=JBSWY3D'],
    ['otpauth://totp/Example?secret=JBSWY3DPEHPK3PX1'],
    ['https://example.com/?secret=JBSWY3DPEHPK3PXP'],
    ['JBSWY3D'],
    ['JBSWY3DPEHPK3PX!'],
    ['JBSWY3DPEHPK3PX0'],
    [''],
    ['   '],
  ])('gives null for %j', (text) => {
    expect(parseTotpInput(text)).toBeNull()
  })

  it('never throws on odd input', () => {
    for (const text of ['otpauth://', 'otpauth://totp', 'otpauth://%%%', '\u0000', 'a'.repeat(10_000)]) {
      expect(() => parseTotpInput(text)).not.toThrow()
    }
    expect(parseTotpInput(undefined as unknown as string)).toBeNull()
  })
})

describe('base32ToBytes', () => {
  it.each([
    ['MZXW6YTB', 'fooba'],
    ['MZXW6YTBOI======', 'foobar'],
    ['mzxw6ytboi', 'foobar'],
  ])('%j → %j (left-over bits dropped)', (text, plain) => {
    expect(base32ToBytes(text)).toEqual(utf8ToBytes(plain))
  })
})
