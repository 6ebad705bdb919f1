import i18next from 'i18next'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import en from '@/i18n/locales/en/media.json'
import enImport from '@/i18n/locales/en/importExport.json'
import { setPictureSettings } from '@/store/imageProcessing'
import { type ImageUploadContext, type PictureStore, downloadName, loadStoredImageBytes, setImageStore, setImageUploadContext, storePicture, storePictureQuietly } from './EncryptedImage'
import { pngChunk, sniffImageFormat, stripImageMetadata } from './imageMetadata'

beforeAll(async () => {
  await i18next.init({ lng: 'en', resources: { en: { media: en, importExport: enImport } } })
})

const ID = '01890000-0000-8000-8000-000000000001'

/** A PNG of one pixel with a text chunk: small enough to be kept as it is, stripped of the text. */
function tinyPng(): Uint8Array {
  const ihdr = new Uint8Array([0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0])
  const parts = [new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk('IHDR', ihdr), pngChunk('tEXt', new TextEncoder().encode('GPS\0here')), pngChunk('IDAT', new Uint8Array([1, 2, 3])), pngChunk('IEND', new Uint8Array())]
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
  let at = 0
  for (const p of parts) out.set(p, at), (at += p.length)
  return out
}

/** The tiny picture's stored size: stripped, with the nonce and tag. */
const SEALED = stripImageMetadata(tinyPng())!.length + 40

const fileOf = (bytes: Uint8Array, name: string, type: string) => new File([bytes as BlobPart], name, { type })

interface Setup {
  quota?: { usedBytes: number; maxBytes: number } | null
  upload?: (bytes: Uint8Array) => Promise<string>
}

function setup(o: Setup = {}) {
  const uploaded: Uint8Array[] = []
  const store: PictureStore = {
    uploadImage: vi.fn(async (bytes: Uint8Array) => {
      uploaded.push(bytes)
      return o.upload ? o.upload(bytes) : ID
    }),
    getImage: vi.fn(async (uuid: string) => (uuid === ID ? new Uint8Array([7, 7]) : null)),
  }
  const ctx: ImageUploadContext = {
    getQuota: async () => (o.quota === undefined ? { usedBytes: 0, maxBytes: 1_000_000 } : o.quota),
    imageStore: store,
    onQuotaExceeded: vi.fn(),
    onError: vi.fn(),
    onNotice: vi.fn(),
  }
  setImageUploadContext(ctx)
  return { store, ctx, uploaded }
}

afterEach(() => {
  setImageUploadContext(null)
  setImageStore(null)
  setPictureSettings({ spaceSaver: true, stripMetadata: true, contactCeiling: true })
})

// Kept as it is: the space saver off, so no decoding is needed.
const kept = { stripMetadata: true } as const

describe('storePicture', () => {
  it('stores the stripped picture under a corrected name and answers its id and size', async () => {
    const { uploaded, ctx } = setup()
    const png = tinyPng()
    const got = await storePicture(fileOf(png, 'shot', 'image/png'), kept)
    expect(uploaded).toHaveLength(1)
    expect(sniffImageFormat(uploaded[0])).toBe('png')
    expect(new TextDecoder().decode(uploaded[0])).not.toContain('GPS')
    expect(got).toEqual({ uuid: ID, name: 'shot.png', bytes: uploaded[0].length })
    expect(uploaded[0].length).toBeLessThan(png.length)
    expect(ctx.onError).not.toHaveBeenCalled()
  })

  it.each<[string, Setup, 'quota' | 'error', string | null]>([
    ['an account already full', { quota: { usedBytes: 1_000, maxBytes: 1_000 } }, 'quota', null],
    // One byte short of the stripped picture with its seal.
    ['a picture that would pass the limit once sealed', { quota: { usedBytes: 1_000 - SEALED + 1, maxBytes: 1_000 } }, 'quota', null],
    ['the service saying the quota is exceeded', { upload: async () => Promise.reject(new Error('Quota exceeded for this account')) }, 'quota', null],
    ['another upload error', { upload: async () => Promise.reject(new Error('network down')) }, 'error', 'Upload failed: network down'],
  ])('%s stores nothing and tells it', async (_name, o, told, message) => {
    const { ctx } = setup(o)
    expect(await storePicture(fileOf(tinyPng(), 'a.png', 'image/png'), kept)).toBeNull()
    if (told === 'quota') {
      expect(ctx.onQuotaExceeded).toHaveBeenCalledTimes(1)
      expect(ctx.onError).not.toHaveBeenCalled()
    } else {
      expect(ctx.onError).toHaveBeenCalledWith(message)
      expect(ctx.onQuotaExceeded).not.toHaveBeenCalled()
    }
  })

  it('fits exactly: the sealed size up to the limit is stored', async () => {
    const { uploaded } = setup({ quota: { usedBytes: 1_000 - SEALED, maxBytes: 1_000 } })
    expect(await storePicture(fileOf(tinyPng(), 'a.png', 'image/png'), kept)).not.toBeNull()
    expect(uploaded[0].length + 40).toBe(SEALED)
  })

  it('refuses a file that is no picture, with the supported types', async () => {
    const { ctx, store } = setup()
    expect(await storePicture(fileOf(new Uint8Array([1]), 'x.svg', 'image/svg+xml'), kept)).toBeNull()
    expect(ctx.onError).toHaveBeenCalledWith('Unsupported image type: image/svg+xml. Supported: JPEG, PNG, WebP, GIF, BMP, TIFF, HEIC.')
    expect(store.uploadImage).not.toHaveBeenCalled()
  })

  it('checks the attachment limit first when pictures keep their size', async () => {
    const { ctx, store } = setup({ quota: { usedBytes: 0, maxBytes: 500_000_000 } })
    const big = { name: 'big.png', type: 'image/png', size: 50_000_001, arrayBuffer: () => Promise.reject(new Error('must not be read')) }
    expect(await storePicture(big, kept)).toBeNull()
    expect(ctx.onError).toHaveBeenCalledWith('File is too large (50.0 MB). Maximum is 50 MB.')
    expect(store.uploadImage).not.toHaveBeenCalled()
  })

  it('without an upload context fails and says so on the console', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await storePicture(fileOf(tinyPng(), 'a.png', 'image/png'), kept)).toBeNull()
    expect(error).toHaveBeenCalledWith('[image] No upload context - auth not ready?')
    error.mockRestore()
  })

  it('may be called off just before the upload', async () => {
    const { store } = setup()
    expect(await storePicture(fileOf(tinyPng(), 'a.png', 'image/png'), kept, () => false)).toBeNull()
    expect(store.uploadImage).not.toHaveBeenCalled()
  })
})

describe('storePictureQuietly', () => {
  it.each<[string, number, Setup, unknown]>([
    ['counts what the caller already plans', 900, { quota: { usedBytes: 100, maxBytes: 1_000 } }, { failure: 'storage' }],
    ['an account already full', 0, { quota: { usedBytes: 1_000, maxBytes: 1_000 } }, { failure: 'storage' }],
    // It always redraws, and this page has no canvas: the drawing fails.
    ['a picture that cannot be drawn', 0, {}, { failure: 'failed' }],
  ])('%s', async (_name, extra, o, answer) => {
    const { ctx, store } = setup(o)
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(await storePictureQuietly(fileOf(tinyPng(), 'a.png', 'image/png'), extra)).toEqual(answer)
    warn.mockRestore()
    expect(store.uploadImage).not.toHaveBeenCalled()
    expect(ctx.onQuotaExceeded).not.toHaveBeenCalled()
    expect(ctx.onError).not.toHaveBeenCalled()
  })
})

describe('loadStoredImageBytes', () => {
  it.each<[string, string, number[] | null]>([
    ['an id', ID, [7, 7]],
    ['a reference', `ml:img/${ID}`, [7, 7]],
    ['an id the store lacks', '01890000-0000-8000-8000-000000000002', null],
    ['no id at all', 'ml:img/nothing', null],
  ])('%s', async (_name, ref, bytes) => {
    setup()
    const got = await loadStoredImageBytes(ref)
    expect(got === null ? null : [...got]).toEqual(bytes)
  })

  it('answers null without a store', async () => {
    expect(await loadStoredImageBytes(ID)).toBeNull()
  })
})

describe('downloadName', () => {
  it.each<[string | null, string, string | null, string]>([
    ['holiday', ID, 'png', 'holiday.png'],
    ['holiday.jpeg', ID, 'png', 'holiday.jpeg'],
    [null, ID, 'jpg', `${ID}.jpg`],
    ['  ', '', 'gif', 'image.gif'],
    ['raw', ID, null, 'raw'],
    ['../../.config/autostart/run.desktop', ID, 'png', 'run.desktop'],
    ['..\\..\\start.bat', ID, 'png', 'start.bat'],
    ['.bashrc', ID, 'png', 'bashrc.png'],
    ['/etc/', ID, 'png', `${ID}.png`],
    ['pic\u0007ture\n', ID, 'jpg', 'picture.jpg'],
    ['...', ID, 'gif', `${ID}.gif`],
  ])('%s → %s', (name, uuid, ext, out) => {
    expect(downloadName(name, uuid, ext)).toBe(out)
  })
})
