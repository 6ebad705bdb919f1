import { expect, it } from 'vitest'
import { toBase64 } from './fs'

it.each([0, 1, 2, 3, 32_768, 100_001])('Base64 of %d bytes decodes to the same bytes', (n) => {
  const bytes = new Uint8Array(n).map((_, i) => (i * 7) % 256)
  expect(new Uint8Array(Buffer.from(toBase64(bytes), 'base64'))).toEqual(bytes)
})
