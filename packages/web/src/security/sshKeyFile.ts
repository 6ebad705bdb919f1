// SSH key files of SSH-key items: their names, the OpenSSH private-key format an Ed25519 key
// is converted to, the Ed25519 pair the form generates, and saving through the file saver
// (owner-only on the desktop). No key text is ever logged.
import { base64ToBytes, base64urlToBytes, bytesToBase64 } from '@marrowleaf/crypto'
import type { SshKeyBody } from '@/store/bodies/sshKeyBody'
import { saveUserFile } from './phraseFile'

export type SshKeyKind = 'private' | 'public'

const ED25519 = 'ssh-ed25519'
/** The DER of an unencrypted PKCS#8 Ed25519 key up to its 32-byte seed. */
const PKCS8_ED25519_PREFIX = Uint8Array.of(0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20)
const PKCS8_BEGIN = '-----BEGIN PRIVATE KEY-----'
const PKCS8_END = '-----END PRIVATE KEY-----'
const OPENSSH_BEGIN = '-----BEGIN OPENSSH PRIVATE KEY-----'
const OPENSSH_END = '-----END OPENSSH PRIVATE KEY-----'
/** Private key files are readable by their owner only: ssh refuses looser ones. */
export const PRIVATE_KEY_MODE = 0o600

const encoder = new TextEncoder()

/** An SSH wire string: a 4-byte big-endian length and the bytes. */
function sshString(bytes: Uint8Array | string): Uint8Array {
  const data = typeof bytes === 'string' ? encoder.encode(bytes) : bytes
  const out = new Uint8Array(4 + data.length)
  new DataView(out.buffer).setUint32(0, data.length)
  out.set(data, 4)
  return out
}

function concat(parts: readonly Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
  let at = 0
  for (const p of parts) {
    out.set(p, at)
    at += p.length
  }
  return out
}

const sameBytes = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((v, i) => v === b[i])

/** The key blob of an Ed25519 public key: the algorithm's name and the 32 key bytes. */
export function ed25519PublicKeyBlob(publicKey: Uint8Array): Uint8Array {
  return concat([sshString(ED25519), sshString(publicKey)])
}

/** White space runs as single spaces, ends trimmed. */
const collapse = (text: string) => text.trim().replace(/\s+/g, ' ')

/** The public key line of an Ed25519 key, with the label as its comment when there is one. */
export function ed25519PublicKeyLine(publicKey: Uint8Array, label = ''): string {
  const comment = collapse(label)
  return `${ED25519} ${bytesToBase64(ed25519PublicKeyBlob(publicKey))}${comment ? ` ${comment}` : ''}`
}

/** The 32 key bytes of an "ssh-ed25519" public key line, or null for any other line. */
export function ed25519PublicKeyOfLine(line: string): Uint8Array | null {
  const [algorithm, encoded] = collapse(line).split(' ')
  if (algorithm !== ED25519 || !encoded || !/^[A-Za-z0-9+/]+={0,2}$/.test(encoded)) return null
  let blob: Uint8Array
  try {
    blob = base64ToBytes(encoded)
  } catch {
    return null
  }
  const prefix = concat([sshString(ED25519), Uint8Array.of(0, 0, 0, 32)])
  if (blob.length !== prefix.length + 32 || !sameBytes(blob.subarray(0, prefix.length), prefix)) return null
  return blob.slice(prefix.length)
}

/** The comment of a public key line: its words from the third on. */
export function publicKeyComment(line: string): string {
  return collapse(line).split(' ').slice(2).join(' ')
}

/** The seed of an unencrypted PKCS#8 Ed25519 key (exactly the prefix and 32 bytes), else null. */
export function ed25519SeedFromPkcs8(der: Uint8Array): Uint8Array | null {
  if (der.length !== PKCS8_ED25519_PREFIX.length + 32) return null
  if (!sameBytes(der.subarray(0, PKCS8_ED25519_PREFIX.length), PKCS8_ED25519_PREFIX)) return null
  return der.slice(PKCS8_ED25519_PREFIX.length)
}

function randomCheck(): Uint8Array {
  return crypto.getRandomValues(new Uint8Array(4))
}

/** The text of an unencrypted OpenSSH private key file holding one Ed25519 key. */
export function openSshEd25519PrivateKey(seed: Uint8Array, publicKey: Uint8Array, comment: string): string {
  if (seed.length !== 32 || publicKey.length !== 32) throw new Error('an Ed25519 key has 32-byte seed and public key')
  const check = randomCheck()
  const secret = concat([seed, publicKey])
  const body = concat([check, check, sshString(ED25519), sshString(publicKey), sshString(secret), sshString(comment)])
  // Padding 1, 2, 3 … up to the cipher's block size (8 for "none").
  const pad = Uint8Array.from({ length: (8 - (body.length % 8)) % 8 }, (_, i) => i + 1)
  const privateSection = concat([body, pad])
  const binary = concat([
    encoder.encode('openssh-key-v1\0'),
    sshString('none'),
    sshString('none'),
    sshString(new Uint8Array(0)),
    Uint8Array.of(0, 0, 0, 1),
    sshString(ed25519PublicKeyBlob(publicKey)),
    sshString(privateSection),
  ])
  secret.fill(0)
  privateSection.fill(0)
  const encoded = bytesToBase64(binary)
  binary.fill(0)
  const lines = encoded.match(/.{1,70}/g) ?? []
  return `${OPENSSH_BEGIN}\n${lines.join('\n')}\n${OPENSSH_END}\n`
}

/** The file name of a key by its public key line's algorithm. */
export function sshKeyFileName(kind: SshKeyKind, publicKey: string): string {
  const first = collapse(publicKey).split(' ')[0]
  const base =
    first === ED25519 ? 'id_ed25519'
    : first === 'ssh-rsa' ? 'id_rsa'
    : first.startsWith('ecdsa-sha2-') ? 'id_ecdsa'
    : first === 'sk-ssh-ed25519@openssh.com' ? 'id_ed25519_sk'
    : first === 'sk-ecdsa-sha2-nistp256@openssh.com' ? 'id_ecdsa_sk'
    : 'ssh_key'
  return kind === 'public' ? `${base}.pub` : base
}

/** The DER of a PEM block of `begin`/`end`, when the text is exactly that block. */
function pemBody(text: string, begin: string, end: string): Uint8Array | null {
  if (!text.startsWith(begin) || !text.endsWith(end)) return null
  const inner = text.slice(begin.length, text.length - end.length).replace(/\s+/g, '')
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(inner)) return null
  try {
    return base64ToBytes(inner)
  } catch {
    return null
  }
}

/** The public key of a PKCS#8 Ed25519 key by the platform's import, or null where it cannot. */
async function platformPublicKey(der: Uint8Array): Promise<Uint8Array | null> {
  try {
    const key = await crypto.subtle.importKey('pkcs8', der as BufferSource, { name: 'Ed25519' }, true, ['sign'])
    const jwk = await crypto.subtle.exportKey('jwk', key)
    if (!jwk.x) return null
    const bytes = base64urlToBytes(jwk.x)
    return bytes.length === 32 ? bytes : null
  } catch {
    return null
  }
}

/** The text of the private key file: an Ed25519 PKCS#8 key converted to OpenSSH, any other as it is. */
export async function privateKeyFileText(privateKey: string, publicKeyLine: string): Promise<string> {
  const text = privateKey.replace(/\r\n?/g, '\n').trim()
  const der = pemBody(text, PKCS8_BEGIN, PKCS8_END)
  const seed = der && ed25519SeedFromPkcs8(der)
  if (der && seed) {
    const publicKey = (await platformPublicKey(der)) ?? ed25519PublicKeyOfLine(publicKeyLine)
    der.fill(0)
    if (publicKey) {
      const file = openSshEd25519PrivateKey(seed, publicKey, publicKeyComment(publicKeyLine))
      seed.fill(0)
      return file
    }
    seed.fill(0)
  }
  return `${text}\n`
}

/** The file of one key of an SSH-key item: its name and bytes. */
export async function sshKeyFile(kind: SshKeyKind, key: Pick<SshKeyBody, 'privateKey' | 'publicKey'>): Promise<{ name: string; bytes: Uint8Array }> {
  const name = sshKeyFileName(kind, key.publicKey)
  const text = kind === 'public' ? `${collapse(key.publicKey)}\n` : await privateKeyFileText(key.privateKey, key.publicKey)
  return { name, bytes: encoder.encode(text) }
}

/** Saves one key as a file through the save dialog (a download on the web); false when cancelled. */
export async function downloadSshKey(kind: SshKeyKind, key: Pick<SshKeyBody, 'privateKey' | 'publicKey'>): Promise<boolean> {
  const { name, bytes } = await sshKeyFile(kind, key)
  try {
    const outcome = await saveUserFile(name, bytes, 'application/octet-stream', kind === 'private' ? { mode: PRIVATE_KEY_MODE } : {})
    return outcome === 'saved'
  } finally {
    bytes.fill(0)
  }
}

/**
 * A new Ed25519 pair from the platform's key generation: the public key line (the label as its
 * comment) and the OpenSSH private key file; null where the platform cannot make Ed25519 keys.
 */
export async function generateSshKeyPair(label: string): Promise<{ publicKey: string; privateKey: string } | null> {
  let publicKey: Uint8Array
  let der: Uint8Array
  try {
    const pair = (await crypto.subtle.generateKey({ name: 'Ed25519' }, true, ['sign', 'verify'])) as CryptoKeyPair
    publicKey = new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey))
    der = new Uint8Array(await crypto.subtle.exportKey('pkcs8', pair.privateKey))
  } catch {
    return null
  }
  const seed = ed25519SeedFromPkcs8(der)
  der.fill(0)
  if (!seed || publicKey.length !== 32) return null
  const privateKey = openSshEd25519PrivateKey(seed, publicKey, collapse(label)).trimEnd()
  seed.fill(0)
  return { publicKey: ed25519PublicKeyLine(publicKey, label), privateKey }
}
