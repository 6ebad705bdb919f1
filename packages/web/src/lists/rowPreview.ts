// The preview line of a row, by item type, cached per item object.
import i18next from 'i18next'
import type { NoteRecord } from '@/store/notesRepo'
import { parseLinkBody } from '@/store/bodies/linkBody'
import { parseCardBody, parseLoginBody, parseSshKeyBody } from '@/store/bodies/sshKeyBody'
import { contactSubtitle, parseContactBody } from '@/store/bodies/contactBody'
import { vaultFilesOf } from '@/store/bodies/vaultBody'
import { drawingSceneText, emptyPreviewLabel, fileTypeLabel, isMarkdownItem, parseDrawingScene, typeOf } from '@/ui/notesViewUtils'
import { plainText } from '@/lib/plainText'

const SHORT_MAX = 80
const LONG_MAX = 400
const LONG_LINES = 8
const FENCE = /^\s*(?:`{3,}|~{3,})/
const TABLE_DELIMITER = /^\s*\|?\s*:?-{3,}:?\s*(?:\|\s*:?-{3,}:?\s*)*\|?\s*$/
const TABLE_META = /^\s*<!--\s*ml-table/
const PICTURE_CAPTION = /!\[([^\]]*)\]\(ml:img\/[0-9a-f-]{36}\)/

/** The content lines of a Markdown body as plain text (the title line skipped). */
function markdownLines(item: NoteRecord, max: number): string[] {
  const lines = item.body.split(/\r?\n/)
  const out: string[] = []
  let skipFirst = !item.title.trim()
  for (const line of lines) {
    if (!line.trim() || FENCE.test(line) || TABLE_DELIMITER.test(line) || TABLE_META.test(line)) continue
    const text = plainText(line)
    if (!text) continue
    if (skipFirst) {
      skipFirst = false
      continue
    }
    out.push(text)
    if (out.length >= max) break
  }
  return out
}

function computePreview(item: NoteRecord, long: boolean): string {
  const type = typeOf(item)
  switch (type) {
    case 'file': {
      const files = vaultFilesOf(item)
      return files.length === 1 ? fileTypeLabel(files[0].mime) : files.length ? i18next.t('shell:noteRow.files', { count: files.length }) : ''
    }
    case 'login':
      return parseLoginBody(item.body).username || i18next.t('shell:noteRow.noUsername')
    case 'link':
      return parseLinkBody(item.body).url
    case 'contact':
      return contactSubtitle(parseContactBody(item.body))
    case 'card':
      return parseCardBody(item.body).cardholderName || i18next.t('shell:noteRow.noCardholder')
    case 'ssh-key':
      return parseSshKeyBody(item.body).label || i18next.t('shell:noteRow.noLabel')
    case 'drawing': {
      const scene = parseDrawingScene(item.body)
      const lines = scene ? drawingSceneText(scene).split('\n') : []
      return (long ? lines.slice(0, LONG_LINES).join('\n') : lines[0]) ?? ''
    }
  }
  if (!isMarkdownItem(item)) return ''
  const lines = markdownLines(item, long ? LONG_LINES : 1)
  if (lines.length) return long ? lines.join('\n').slice(0, LONG_MAX) : lines[0].slice(0, SHORT_MAX)
  const picture = PICTURE_CAPTION.exec(item.body)
  if (picture) return picture[1].trim() || i18next.t('shell:fileTypes.image')
  return ''
}

const previews = new WeakMap<object, { short?: string; long?: string; lang: string }>()

/** The row's preview; the label of a row without one when there is nothing to show. */
export function rowPreview(item: NoteRecord, long = false): string {
  const lang = i18next.language
  let cached = previews.get(item)
  if (!cached || cached.lang !== lang) {
    cached = { lang }
    previews.set(item, cached)
  }
  const slot = long ? 'long' : 'short'
  if (cached[slot] === undefined) cached[slot] = computePreview(item, long) || emptyPreviewLabel(item)
  return cached[slot]
}
