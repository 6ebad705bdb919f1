// The code an authenticator app shows for a Base32 key, `steps` time steps from now (the
// service takes one step either way, and each step's code once).
import { base32ToBytes, generateTotpCode } from '@marrowleaf/crypto'

export function totpCodeOf(key: string, steps = 0): string {
  const secret = base32ToBytes(key)
  if (!secret) throw new Error('not a Base32 key')
  return generateTotpCode({ secret, digits: 6, period: 30, algorithm: 'SHA1' }, Date.now() + steps * 30_000)
}
