// The plaintext of an attachment object: a little-endian 32-bit header length, the header
// (UTF-8 JSON {name, mime, size}) and the file's bytes.

export interface AttachmentMeta {
  name: string
  mime: string
  size: number
}

export const ATTACHMENT_BLOB_TOO_SHORT = 'Attachment blob too short'
export const INVALID_ATTACHMENT_HEADER = 'Invalid attachment header length'
const MIN_HEADER = 2
const MAX_HEADER = 10_000

export function encodeAttachmentBlob(meta: AttachmentMeta, bytes: Uint8Array): Uint8Array {
  const header = new TextEncoder().encode(JSON.stringify({ name: meta.name, mime: meta.mime, size: meta.size }))
  const out = new Uint8Array(4 + header.length + bytes.length)
  new DataView(out.buffer).setUint32(0, header.length, true)
  out.set(header, 4)
  out.set(bytes, 4 + header.length)
  return out
}

export function decodeAttachmentBlob(blob: Uint8Array): { meta: AttachmentMeta; data: Uint8Array } {
  if (blob.length < 5) throw new Error(ATTACHMENT_BLOB_TOO_SHORT)
  const length = new DataView(blob.buffer, blob.byteOffset, blob.byteLength).getUint32(0, true)
  if (length < MIN_HEADER || length > MAX_HEADER || 4 + length > blob.length) throw new Error(INVALID_ATTACHMENT_HEADER)
  const header: unknown = JSON.parse(new TextDecoder().decode(blob.subarray(4, 4 + length)))
  const h = (header && typeof header === 'object' ? header : {}) as Record<string, unknown>
  const data = blob.slice(4 + length)
  return {
    meta: {
      name: typeof h.name === 'string' ? h.name : '',
      mime: typeof h.mime === 'string' && h.mime ? h.mime : 'application/octet-stream',
      size: typeof h.size === 'number' && Number.isFinite(h.size) ? h.size : data.length,
    },
    data,
  }
}
