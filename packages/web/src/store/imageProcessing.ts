// Media references inside note bodies, and the picture settings every store of a picture reads.

const UUID_CHARS = '[0-9a-f-]{36}'

export function hasMediaRefs(text: string): boolean {
  return new RegExp(`ml:(?:img|file)/${UUID_CHARS}`).test(text ?? '')
}

/** The ids of every "ml:img/" reference of a text, links or not. */
export function pictureIdsIn(text: string): Set<string> {
  const ids = new Set<string>()
  if (!text) return ids
  for (const m of text.matchAll(new RegExp(`ml:img/(${UUID_CHARS})`, 'g'))) ids.add(m[1])
  return ids
}

function tidy(markdown: string): string {
  return markdown
    .split('\n')
    .filter((line) => line.trim() !== '\\')
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
}

/** The end of a link from its "]": target, optional title and optional attributes. */
const LINK_TAIL = new RegExp(`\\]\\(ml:(?:img|file)/(${UUID_CHARS})(?:\\s+"[^"\\n]*")?\\)(\\{[^}\\n]*\\})?`, 'y')
const TARGET = /\]\(ml:(?:img|file)\//g

interface MediaLink {
  start: number
  end: number
  id: string
}

/**
 * The picture and attachment links of a text, as "!?[text](ml:…/<id> "title"){attrs}" reads
 * from the left. Each target is found first and its "[" looked for backwards, no further than
 * the line, the previous "]" or the previous link: every character is looked at a bounded
 * number of times, where a pattern restarting at each "[" is quadratic in a line of them.
 */
function* mediaLinks(markdown: string): Generator<MediaLink> {
  let floor = 0
  TARGET.lastIndex = 0
  for (let m = TARGET.exec(markdown); m; m = TARGET.exec(markdown)) {
    const close = m.index
    if (close < floor) continue
    LINK_TAIL.lastIndex = close
    const tail = LINK_TAIL.exec(markdown)
    if (!tail) continue
    let open = -1
    for (let i = close - 1; i >= floor; i--) {
      const c = markdown[i]
      if (c === ']' || c === '\n') break
      if (c === '[') open = i
    }
    if (open < 0) continue
    const start = open > floor && markdown[open - 1] === '!' ? open - 1 : open
    const end = LINK_TAIL.lastIndex
    yield { start, end, id: tail[1] }
    floor = end
    TARGET.lastIndex = end
  }
}

function stripLinks(markdown: string, drop: (id: string) => boolean): string {
  let out = ''
  let kept = 0
  for (const link of mediaLinks(markdown)) {
    if (!drop(link.id)) continue
    out += markdown.slice(kept, link.start)
    kept = link.end
  }
  return kept ? tidy(out + markdown.slice(kept)) : markdown
}

/** Removes the picture and attachment links whose ids are in `missing`. */
export function stripMissingMediaRefs(markdown: string, missing: ReadonlySet<string>): string {
  if (!missing.size || !markdown.includes('](ml:')) return markdown
  return stripLinks(markdown, (id) => missing.has(id))
}

/** Removes every picture and attachment link. */
export function stripMediaRefs(markdown: string): string {
  if (!markdown.includes('](ml:')) return markdown
  return stripLinks(markdown, () => true)
}

// ---------------------------------------------------------------------------
// Picture settings

/** Pictures are fitted into this many pixels with the space saver on. */
export const SPACE_SAVER_FIT = 2_048
/** Contact photos are fitted into this many pixels with small contact photos on. */
export const CONTACT_PHOTO_FIT = 512

export interface PictureSettings {
  spaceSaver: boolean
  stripMetadata: boolean
  contactCeiling: boolean
}

export interface PictureOptions {
  /** The longest side a picture keeps; none keeps its size. */
  fitBox?: number
  /** Re-encode even a picture that could be kept as it is. */
  redraw?: boolean
  stripMetadata: boolean
}

let settings: PictureSettings = { spaceSaver: true, stripMetadata: true, contactCeiling: true }

/** The three settings as the settings record holds them: anything but "off" is on. */
export function pictureSettingsOf(record: { imageSpaceSaver?: unknown; imageStripMetadata?: unknown; imageContactCeiling?: unknown }): PictureSettings {
  return { spaceSaver: record.imageSpaceSaver !== 'off', stripMetadata: record.imageStripMetadata !== 'off', contactCeiling: record.imageContactCeiling !== 'off' }
}

export function setPictureSettings(next: PictureSettings): void {
  settings = { ...next }
}

export function pictureSettings(): PictureSettings {
  return settings
}

export function pictureOptions(overrides: Partial<PictureOptions> = {}): PictureOptions {
  return { ...(settings.spaceSaver ? { fitBox: SPACE_SAVER_FIT } : {}), stripMetadata: settings.stripMetadata, ...overrides }
}

export function contactPhotoOptions(): PictureOptions {
  return settings.contactCeiling ? { fitBox: CONTACT_PHOTO_FIT, redraw: true, stripMetadata: settings.stripMetadata } : pictureOptions()
}

// ---------------------------------------------------------------------------
// Accepted pictures

const PICTURE_TYPES = new Set(['image/jpeg', 'image/png', 'image/webp', 'image/gif', 'image/bmp', 'image/tiff', 'image/heic', 'image/heif'])
export const PICTURE_EXTENSIONS = new Set(['jpg', 'jpeg', 'png', 'webp', 'gif', 'bmp', 'tiff', 'tif', 'heic', 'heif'])

export const extensionOf = (name: string) => /\.([^./\\]+)$/.exec(name)?.[1]?.toLowerCase() ?? ''

/** A file the picture pipeline takes: by its type, or by its extension when it has none. */
export function isSupportedPicture(file: { type?: string; name?: string }): boolean {
  const type = (file.type ?? '').toLowerCase()
  return type ? PICTURE_TYPES.has(type) : PICTURE_EXTENSIONS.has(extensionOf(file.name ?? ''))
}

/** A dropped or pasted file that is meant as a picture (any "image/" type, or an accepted extension). */
export function looksLikePicture(file: { type?: string; name?: string }): boolean {
  const type = (file.type ?? '').toLowerCase()
  return type ? type.startsWith('image/') : PICTURE_EXTENSIONS.has(extensionOf(file.name ?? ''))
}
