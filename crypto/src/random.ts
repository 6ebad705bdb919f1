// The platform's cryptographic random source, with a pool for nonces so that
// encrypting many rows does not cost one getRandomValues call each.

const MAX_REQUEST = 65536

function source(): Crypto {
  const c = (globalThis as { crypto?: Crypto }).crypto
  if (!c || typeof c.getRandomValues !== 'function') throw new Error('crypto.getRandomValues must be defined')
  return c
}

/** Fresh random bytes straight from the platform (at most 65,536 per call). */
export function randomBytes(length: number): Uint8Array {
  if (!Number.isInteger(length) || length < 0) throw new Error(`randomBytes: invalid length ${length}`)
  if (length > MAX_REQUEST) throw new Error(`randomBytes: at most ${MAX_REQUEST} bytes per request`)
  const out = new Uint8Array(length)
  if (length > 0) source().getRandomValues(out)
  return out
}

export const NONCE_LENGTH = 24
const POOL_NONCES = 512
let pool = new Uint8Array(0)
let poolOffset = 0

/**
 * A fresh 24-byte nonce. Nonces are drawn from the platform in batches; every
 * nonce is handed out once and the pool is never refilled from its own bytes.
 */
export function randomNonce(): Uint8Array {
  if (poolOffset + NONCE_LENGTH > pool.length) {
    const next = new Uint8Array(NONCE_LENGTH * POOL_NONCES)
    source().getRandomValues(next)
    pool = next
    poolOffset = 0
  }
  const nonce = pool.slice(poolOffset, poolOffset + NONCE_LENGTH)
  poolOffset += NONCE_LENGTH
  return nonce
}
