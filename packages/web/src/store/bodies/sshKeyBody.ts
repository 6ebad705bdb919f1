// Login, card and SSH key bodies: the five to seven text members of each,
// written over the previous body so attached files and unknown members survive.
import { sha256 } from '@noble/hashes/sha2.js'
import { base64ToBytes, bytesToBase64 } from '@marrowleaf/crypto'
import { type MemberKind, isDamagedBody, parseVaultJson } from './vaultBody'

export interface LoginBody {
  url: string
  username: string
  password: string
  totp: string
  notes: string
}

export interface CardBody {
  cardholderName: string
  cardNumber: string
  expMonth: string
  expYear: string
  cvv: string
  billingZip: string
  notes: string
}

export interface SshKeyBody {
  label: string
  privateKey: string
  publicKey: string
  passphrase: string
  notes: string
}

const LOGIN_MEMBERS = ['url', 'username', 'password', 'totp', 'notes'] as const
const CARD_MEMBERS = ['cardholderName', 'cardNumber', 'expMonth', 'expYear', 'cvv', 'billingZip', 'notes'] as const
const SSH_MEMBERS = ['label', 'privateKey', 'publicKey', 'passphrase', 'notes'] as const

function readTexts<K extends string>(body: string, members: readonly K[]): Record<K, string> {
  const obj = parseVaultJson(body)
  const out = {} as Record<K, string>
  for (const k of members) out[k] = typeof obj[k] === 'string' ? (obj[k] as string) : ''
  return out
}

function writeTexts<K extends string>(values: Record<K, string>, members: readonly K[], previous?: string): string {
  const obj = previous ? parseVaultJson(previous) : {}
  for (const k of members) obj[k] = values[k] ?? ''
  return JSON.stringify(obj)
}

const textsOf = (members: readonly string[]): Record<string, MemberKind> => Object.fromEntries(members.map((m) => [m, 'string']))
const VAULT_SHAPES: Record<'login' | 'card' | 'ssh-key', Record<string, MemberKind>> = {
  login: textsOf(LOGIN_MEMBERS),
  card: textsOf(CARD_MEMBERS),
  'ssh-key': textsOf(SSH_MEMBERS),
}

/** A login, card or key body its form would lose on save (see `isDamagedBody`). */
export const isDamagedVaultBody = (type: 'login' | 'card' | 'ssh-key', body: string) => isDamagedBody(body, VAULT_SHAPES[type])

export const parseLoginBody = (body: string): LoginBody => readTexts(body, LOGIN_MEMBERS)
export const serializeLoginBody = (login: LoginBody, previous?: string) => writeTexts(login, LOGIN_MEMBERS, previous)
export const parseCardBody = (body: string): CardBody => readTexts(body, CARD_MEMBERS)
export const serializeCardBody = (card: CardBody, previous?: string) => writeTexts(card, CARD_MEMBERS, previous)
export const parseSshKeyBody = (body: string): SshKeyBody => readTexts(body, SSH_MEMBERS)
export const serializeSshKeyBody = (key: SshKeyBody, previous?: string) => writeTexts(key, SSH_MEMBERS, previous)

/** The year of a two-digit (2000 + value) or four-digit text, else null. */
export function cardExpiryYear(textIn: string): number | null {
  const t = (textIn ?? '').trim()
  if (/^\d{2}$/.test(t)) return 2000 + Number(t)
  if (/^\d{4}$/.test(t)) return Number(t)
  return null
}

export type CardBrand = 'Visa' | 'Mastercard' | 'Amex' | 'Diners' | 'Discover' | 'JCB' | ''

export function cardBrand(number: string): CardBrand {
  const d = (number ?? '').replace(/\D/g, '')
  if (!d) return ''
  const two = Number(d.slice(0, 2))
  const four = Number(d.slice(0, 4))
  const six = Number(d.slice(0, 6))
  const has = (n: number) => d.length >= n
  if (d.startsWith('4')) return 'Visa'
  if ((has(2) && two >= 51 && two <= 55) || (has(6) && six >= 222100 && six <= 272099)) return 'Mastercard'
  if (has(2) && (two === 34 || two === 37)) return 'Amex'
  if (
    (has(2) && (two === 36 || two === 38 || two === 39)) ||
    (has(4) && ((four >= 3000 && four <= 3059) || four === 3095 || (four >= 3600 && four <= 3699)))
  ) {
    return 'Diners'
  }
  if ((has(4) && four === 6011) || (has(2) && two === 65) || (has(6) && six >= 644000 && six <= 649999)) return 'Discover'
  if (has(4) && four >= 3528 && four <= 3589) return 'JCB'
  return ''
}

export function sshKeyAlgorithm(publicKey: string): 'ED25519' | 'RSA' | 'ECDSA' | '' {
  const first = (publicKey ?? '').trim().split(/\s+/)[0] ?? ''
  if (first === 'ssh-ed25519') return 'ED25519'
  if (first === 'ssh-rsa') return 'RSA'
  if (first.startsWith('ecdsa-sha2-')) return 'ECDSA'
  return ''
}

/** "SHA256:" and the unpadded Base64 of the SHA-256 of the key blob, as `ssh-keygen -l` prints it. */
export function sshKeyFingerprint(publicKey: string): string {
  const words = (publicKey ?? '').trim().split(/\s+/)
  if (words.length < 2) return ''
  const [algorithm, encoded] = words
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(encoded) || encoded.length % 4 !== 0) return ''
  let blob: Uint8Array
  try {
    blob = base64ToBytes(encoded)
  } catch {
    return ''
  }
  // The blob begins with the algorithm's name: a 4-byte big-endian length, then the name.
  if (blob.length < 4) return ''
  const len = ((blob[0] << 24) | (blob[1] << 16) | (blob[2] << 8) | blob[3]) >>> 0
  const name = new TextEncoder().encode(algorithm)
  if (len !== name.length || blob.length < 4 + len) return ''
  for (let i = 0; i < len; i++) if (blob[4 + i] !== name[i]) return ''
  return `SHA256:${bytesToBase64(sha256(blob)).replace(/=+$/, '')}`
}
