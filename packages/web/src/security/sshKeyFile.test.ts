// @vitest-environment jsdom
import { execFileSync } from 'node:child_process'
import { createPrivateKey, generateKeyPairSync } from 'node:crypto'
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { base64ToBytes, bytesToBase64 } from '@marrowleaf/crypto'
import { afterAll, afterEach, describe, expect, it, vi } from 'vitest'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import {
  PRIVATE_KEY_MODE, downloadSshKey, ed25519PublicKeyLine, ed25519PublicKeyOfLine, ed25519SeedFromPkcs8, generateSshKeyPair,
  openSshEd25519PrivateKey, privateKeyFileText, publicKeyComment, sshKeyFile, sshKeyFileName,
} from './sshKeyFile'

const dir = mkdtempSync(join(tmpdir(), 'ml-sshkey-'))
afterAll(() => rmSync(dir, { recursive: true, force: true }))

let fileNo = 0
/** The public key line `ssh-keygen -y` derives from a private key file (written owner-only, as ssh demands). */
function sshKeygenPublic(privateFile: string): string {
  const path = join(dir, `key${++fileNo}`)
  writeFileSync(path, privateFile)
  chmodSync(path, 0o600)
  return execFileSync('ssh-keygen', ['-y', '-f', path], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim()
}

const pem = (label: string, der: Uint8Array) =>
  `-----BEGIN ${label}-----\n${bytesToBase64(der).match(/.{1,64}/g)!.join('\n')}\n-----END ${label}-----`

/** A PKCS#8 Ed25519 key from node's own crypto, with its raw public key. */
function nodeEd25519(): { der: Uint8Array; publicKey: Uint8Array } {
  const { privateKey, publicKey } = generateKeyPairSync('ed25519')
  const der = new Uint8Array(privateKey.export({ format: 'der', type: 'pkcs8' }))
  const x = publicKey.export({ format: 'jwk' }).x!
  return { der, publicKey: new Uint8Array(Buffer.from(x, 'base64url')) }
}

const u32 = (bytes: Uint8Array, at: number) => new DataView(bytes.buffer, bytes.byteOffset).getUint32(at)

describe('the public key line', () => {
  const key = Uint8Array.from({ length: 32 }, (_, i) => 255 - i * 7)

  it.each([
    ['', ''],
    ['laptop', ' laptop'],
    ['  work   laptop \t 2 ', ' work laptop 2'],
  ])('with label %j: "ssh-ed25519 ", the blob and the comment%j', (label, tail) => {
    const line = ed25519PublicKeyLine(key, label)
    const [algorithm, encoded] = line.split(' ')
    expect(algorithm).toBe('ssh-ed25519')
    expect(line).toBe(`ssh-ed25519 ${encoded}${tail}`)
    const blob = base64ToBytes(encoded)
    expect(blob).toHaveLength(4 + 11 + 4 + 32)
    expect(u32(blob, 0)).toBe(11)
    expect(new TextDecoder().decode(blob.subarray(4, 15))).toBe('ssh-ed25519')
    expect(u32(blob, 15)).toBe(32)
    expect([...blob.subarray(19)]).toEqual([...key])
    expect([...ed25519PublicKeyOfLine(line)!]).toEqual([...key])
  })

  it.each([
    ['another algorithm', (l: string) => l.replace('ssh-ed25519 ', 'ssh-rsa ')],
    ['a blob of another name', () => `ssh-ed25519 ${bytesToBase64(Uint8Array.of(0, 0, 0, 7, ...new TextEncoder().encode('ssh-rsa'), 0, 0, 0, 32, ...new Uint8Array(32)))}`],
    ['a short key', (l: string) => `ssh-ed25519 ${bytesToBase64(base64ToBytes(l.split(' ')[1]).subarray(0, 50))}`],
    ['no blob', () => 'ssh-ed25519'],
    ['not Base64', () => 'ssh-ed25519 not*base64'],
  ])('gives no key for %s', (_what, spoil) => {
    expect(ed25519PublicKeyOfLine(spoil(ed25519PublicKeyLine(key)))).toBeNull()
  })

  it.each([
    ['ssh-ed25519 AAAA me@host', 'me@host'],
    ['ssh-ed25519 AAAA  work  laptop ', 'work laptop'],
    ['ssh-ed25519 AAAA', ''],
  ])('%j has the comment %j', (line, comment) => {
    expect(publicKeyComment(line)).toBe(comment)
  })
})

describe('file names', () => {
  it.each([
    ['ssh-ed25519 AAAA x', 'id_ed25519'],
    ['ssh-rsa AAAA', 'id_rsa'],
    ['ecdsa-sha2-nistp384 AAAA', 'id_ecdsa'],
    ['sk-ssh-ed25519@openssh.com AAAA', 'id_ed25519_sk'],
    ['sk-ecdsa-sha2-nistp256@openssh.com AAAA', 'id_ecdsa_sk'],
    ['', 'ssh_key'],
    ['ssh-dss AAAA', 'ssh_key'],
  ])('%j → %s and %s.pub', (line, name) => {
    expect(sshKeyFileName('private', line)).toBe(name)
    expect(sshKeyFileName('public', line)).toBe(`${name}.pub`)
  })
})

describe('ed25519SeedFromPkcs8', () => {
  it('takes the seed of an unencrypted PKCS#8 Ed25519 key', () => {
    const { der } = nodeEd25519()
    expect([...ed25519SeedFromPkcs8(der)!]).toEqual([...der.subarray(16)])
  })

  it.each([
    ['one byte more', (d: Uint8Array) => Uint8Array.of(...d, 0)],
    ['one byte less', (d: Uint8Array) => d.subarray(0, 47)],
    ['another algorithm id', (d: Uint8Array) => Uint8Array.from(d, (v, i) => (i === 11 ? 0x71 : v))],
  ])('refuses %s', (_what, spoil) => {
    expect(ed25519SeedFromPkcs8(spoil(nodeEd25519().der))).toBeNull()
  })
})

describe('OpenSSH private key files', () => {
  it('are accepted by ssh-keygen, which derives the same public key and comment', () => {
    for (const comment of ['', 'me@laptop', 'a comment of some length to shift the padding']) {
      const { der, publicKey } = nodeEd25519()
      const file = openSshEd25519PrivateKey(der.subarray(16), publicKey, comment)
      expect(sshKeygenPublic(file)).toBe(ed25519PublicKeyLine(publicKey, comment))
    }
  })

  it('have the begin and end lines and Base64 lines of 70 characters', () => {
    const { der, publicKey } = nodeEd25519()
    const lines = openSshEd25519PrivateKey(der.subarray(16), publicKey, 'x').split('\n')
    expect(lines[0]).toBe('-----BEGIN OPENSSH PRIVATE KEY-----')
    expect(lines.at(-2)).toBe('-----END OPENSSH PRIVATE KEY-----')
    expect(lines.at(-1)).toBe('')
    const body = lines.slice(1, -2)
    expect(body.slice(0, -1).every((l) => l.length === 70)).toBe(true)
    expect(body.at(-1)!.length).toBeLessThanOrEqual(70)
    const binary = base64ToBytes(body.join(''))
    expect(new TextDecoder().decode(binary.subarray(0, 15))).toBe('openssh-key-v1\0')
    let at = 15
    const next = () => {
      const n = u32(binary, at)
      const out = binary.subarray(at + 4, at + 4 + n)
      at += 4 + n
      return out
    }
    const text = (b: Uint8Array) => new TextDecoder().decode(b)
    expect([text(next()), text(next()), next().length, u32(binary, at)]).toEqual(['none', 'none', 0, 1])
    at += 4
    expect([...next()]).toEqual([...base64ToBytes(ed25519PublicKeyLine(publicKey).split(' ')[1])])
    const section = next()
    expect(at).toBe(binary.length)
    // The private section: the check value twice, then padded 1, 2, 3 … to a multiple of 8.
    expect(section.length % 8).toBe(0)
    expect(u32(section, 0)).toBe(u32(section, 4))
    const unpadded = 8 + 4 + 11 + 4 + 32 + 4 + 64 + 4 + 1
    expect([...section.subarray(unpadded)]).toEqual(Array.from({ length: section.length - unpadded }, (_, i) => i + 1))
  })

  it('refuse keys of the wrong size', () => {
    expect(() => openSshEd25519PrivateKey(new Uint8Array(31), new Uint8Array(32), '')).toThrow()
  })
})

describe('the private key file of an item', () => {
  it('converts a PKCS#8 Ed25519 key to OpenSSH with the public key line\'s comment', async () => {
    const { der, publicKey } = nodeEd25519()
    const line = ed25519PublicKeyLine(publicKey, 'deploy key')
    const text = await privateKeyFileText(`${pem('PRIVATE KEY', der)}\r\n`, line)
    expect(text.startsWith('-----BEGIN OPENSSH PRIVATE KEY-----\n')).toBe(true)
    expect(sshKeygenPublic(text)).toBe(line)
  })

  it('takes the public key from the platform even when the stored line is of another key', async () => {
    const { der, publicKey } = nodeEd25519()
    const other = ed25519PublicKeyLine(nodeEd25519().publicKey, 'old')
    const text = await privateKeyFileText(pem('PRIVATE KEY', der), other)
    expect(sshKeygenPublic(text)).toBe(ed25519PublicKeyLine(publicKey, 'old'))
  })

  it('falls back to the public key line where the platform cannot import the key', async () => {
    const { der, publicKey } = nodeEd25519()
    vi.spyOn(crypto.subtle, 'importKey').mockRejectedValue(new DOMException('no', 'NotSupportedError'))
    try {
      const line = ed25519PublicKeyLine(publicKey, 'from line')
      expect(sshKeygenPublic(await privateKeyFileText(pem('PRIVATE KEY', der), line))).toBe(line)
    } finally {
      vi.restoreAllMocks()
    }
  })

  it('saves an RSA key unchanged but for its line breaks, with a final line break', async () => {
    const rsa = generateKeyPairSync('rsa', { modulusLength: 1024 }).privateKey.export({ format: 'pem', type: 'pkcs8' }) as string
    const stored = `  ${rsa.trim().replace(/\n/g, '\r\n')}\r\n\r\n`
    const text = await privateKeyFileText(stored, 'ssh-rsa AAAA me')
    expect(text).toBe(`${rsa.trim()}\n`)
    expect(() => createPrivateKey(text)).not.toThrow()
  })

  it('saves an OpenSSH key as it is', async () => {
    const { der, publicKey } = nodeEd25519()
    const file = openSshEd25519PrivateKey(der.subarray(16), publicKey, 'c')
    expect(await privateKeyFileText(file.trimEnd(), '')).toBe(file)
  })

  it('writes the public key file with single spaces and a line break', async () => {
    const { name, bytes } = await sshKeyFile('public', { publicKey: ' ssh-ed25519   AAAA\tme  there \n', privateKey: '' })
    expect(name).toBe('id_ed25519.pub')
    expect(new TextDecoder().decode(bytes)).toBe('ssh-ed25519 AAAA me there\n')
  })
})

describe('generateSshKeyPair', () => {
  it('makes a pair ssh-keygen accepts: the private file gives the same public key line', async () => {
    const pair = (await generateSshKeyPair('  my   server '))!
    expect(pair.publicKey).toMatch(/^ssh-ed25519 [A-Za-z0-9+/]+=* my server$/)
    expect(pair.privateKey.endsWith('-----END OPENSSH PRIVATE KEY-----')).toBe(true)
    expect(sshKeygenPublic(`${pair.privateKey}\n`)).toBe(pair.publicKey)
    const again = (await generateSshKeyPair(''))!
    expect(again.publicKey.split(' ')).toHaveLength(2)
    expect(again.publicKey).not.toBe(pair.publicKey.replace(' my server', ''))
  })

  it('answers null where the platform cannot make Ed25519 keys', async () => {
    vi.spyOn(crypto.subtle, 'generateKey').mockRejectedValue(new DOMException('Algorithm: Unrecognized name', 'NotSupportedError'))
    try {
      expect(await generateSshKeyPair('x')).toBeNull()
    } finally {
      vi.restoreAllMocks()
    }
  })
})

describe('downloadSshKey on the desktop', () => {
  afterEach(() => uninstallNativeDouble())

  it('writes the private key owner-only through the save dialog, and the public key without a mode', async () => {
    const double = installNativeDouble()
    const pair = (await generateSshKeyPair('srv'))!
    double.dialogAnswers.push('/home/me/.ssh/id_ed25519', '/home/me/.ssh/id_ed25519.pub')
    expect(await downloadSshKey('private', pair)).toBe(true)
    expect(await downloadSshKey('public', pair)).toBe(true)
    const [priv, pub] = double.callsOf('plugin:fs|write_file').map((c) => c.args as { path: string; options: { mode?: number } })
    expect(priv).toMatchObject({ path: '/home/me/.ssh/id_ed25519', options: { mode: PRIVATE_KEY_MODE } })
    expect(PRIVATE_KEY_MODE).toBe(0o600)
    expect(pub.options.mode).toBeUndefined()
    expect(double.callsOf('plugin:dialog|save').map((c) => (c.args as { options: { defaultPath: string } }).options.defaultPath)).toEqual([
      'id_ed25519',
      'id_ed25519.pub',
    ])
    expect(sshKeygenPublic(new TextDecoder().decode(double.files.get('/home/me/.ssh/id_ed25519')))).toBe(pair.publicKey)
    expect(new TextDecoder().decode(double.files.get('/home/me/.ssh/id_ed25519.pub'))).toBe(`${pair.publicKey}\n`)
  })

  it('answers false for a cancelled dialog and writes nothing', async () => {
    const double = installNativeDouble()
    double.dialogAnswers.push(null)
    expect(await downloadSshKey('private', { privateKey: 'x', publicKey: '' })).toBe(false)
    expect(double.callsOf('plugin:fs|write_file')).toHaveLength(0)
  })

  it('never logs key text, even when the write fails', async () => {
    const double = installNativeDouble()
    const logged = [vi.spyOn(console, 'log'), vi.spyOn(console, 'warn'), vi.spyOn(console, 'error'), vi.spyOn(console, 'info'), vi.spyOn(console, 'debug')]
    const pair = (await generateSshKeyPair('srv'))!
    double.dialogAnswers.push('/home/me/id')
    double.handle('plugin:fs|write_file', () => {
      throw 'failed to write: Permission denied (os error 13)'
    })
    await expect(downloadSshKey('private', pair)).rejects.toThrow('Permission denied')
    const secret = pair.privateKey.split('\n')[2]
    for (const spy of logged) for (const call of spy.mock.calls) expect(JSON.stringify(call)).not.toContain(secret)
    vi.restoreAllMocks()
  })
})
