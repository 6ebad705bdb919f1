import { describe, expect, it } from 'vitest'
import { ATTACHMENT_BLOB_TOO_SHORT, INVALID_ATTACHMENT_HEADER, decodeAttachmentBlob, encodeAttachmentBlob } from './attachmentBlob'

function withHeaderLength(length: number, total: number): Uint8Array {
  const out = new Uint8Array(total)
  new DataView(out.buffer).setUint32(0, length, true)
  return out
}

describe('AttachmentBlob', () => {
  it.each([
    ['4 bytes', new Uint8Array(4), ATTACHMENT_BLOB_TOO_SHORT],
    ['no bytes', new Uint8Array(0), ATTACHMENT_BLOB_TOO_SHORT],
    ['L = 1', withHeaderLength(1, 20), INVALID_ATTACHMENT_HEADER],
    ['L = 10,001', withHeaderLength(10_001, 10_010), INVALID_ATTACHMENT_HEADER],
    ['L past the end', withHeaderLength(30, 20), INVALID_ATTACHMENT_HEADER],
  ])('refuses %s', (_, blob, message) => {
    expect(() => decodeAttachmentBlob(blob)).toThrow(message)
  })

  it('keeps name, media type, size and bytes through a round trip', () => {
    const bytes = Uint8Array.from({ length: 300 }, (_, i) => i % 256)
    const meta = { name: 'Überblick 2026.pdf', mime: 'application/pdf', size: 300 }
    const blob = encodeAttachmentBlob(meta, bytes)
    expect(new DataView(blob.buffer).getUint32(0, true)).toBe(new TextEncoder().encode(JSON.stringify(meta)).length)
    expect(decodeAttachmentBlob(blob)).toEqual({ meta, data: bytes })
  })

  it('reads a header of exactly 10,000 bytes and an empty file', () => {
    const name = 'n'.repeat(10_000 - JSON.stringify({ name: '', mime: 'text/plain', size: 0 }).length)
    const blob = encodeAttachmentBlob({ name, mime: 'text/plain', size: 0 }, new Uint8Array(0))
    expect(decodeAttachmentBlob(blob).meta.name).toBe(name)
  })
})
