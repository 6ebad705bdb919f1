// The drag data of list rows: the ids under a type of our own, so that only
// our rows count as item drops, and a note link per titled row as plain text.
import { cleanLinkText } from '@/store/noteLinks'

export const ITEM_DRAG_TYPE = 'application/x-marrowleaf-items'

/** The ids, each once, as the custom type's JSON. */
export function encodeItemIds(ids: readonly string[]): string {
  return JSON.stringify([...new Set(ids.filter((id) => typeof id === 'string' && id !== ''))])
}

/** The ids of the custom type; anything but an array of non-empty texts reads as none. */
export function decodeItemIds(data: string | null | undefined): string[] {
  if (!data) return []
  let parsed: unknown
  try {
    parsed = JSON.parse(data)
  } catch {
    return []
  }
  if (!Array.isArray(parsed) || !parsed.every((id) => typeof id === 'string' && id !== '')) return []
  return [...new Set(parsed as string[])]
}

export const carriesItems = (types: readonly string[] | DOMStringList | null | undefined): boolean =>
  !!types && Array.from(types as ArrayLike<string>).includes(ITEM_DRAG_TYPE)

// WebKitGTK may lose a custom type on the way; the page that started the drag
// keeps its ids for that drag only.
let pageDrag: string[] | null = null

/** Fills a row drag's data; `titles` become note links, one line each. */
export function writeItemDrag(data: DataTransfer, ids: readonly string[], titles: readonly string[] = []): void {
  const json = encodeItemIds(ids)
  data.setData(ITEM_DRAG_TYPE, json)
  // Links cannot hold "[", "]", "|" or a line break: the cleaned title still resolves to the item.
  const links = titles.map(cleanLinkText).filter(Boolean).map((t) => `[[${t}]]`)
  if (links.length) data.setData('text/plain', links.join('\n'))
  data.effectAllowed = 'copyMove'
  pageDrag = decodeItemIds(json)
  // The drag ends wherever it is dropped or cancelled, whether or not a drop
  // target saw it; a later drag from outside must not carry these ids.
  document.addEventListener('dragend', endItemDrag, { once: true, capture: true })
}

export function endItemDrag(): void {
  pageDrag = null
}

/** Whether a drag over us carries items (its own type, or one this page started). */
export const isItemDrag = (data: DataTransfer | null): boolean => !!data && (carriesItems(data.types) || pageDrag !== null)

export function readItemDrag(data: DataTransfer | null): string[] {
  if (!data) return []
  const ids = decodeItemIds(data.getData(ITEM_DRAG_TYPE))
  return ids.length ? ids : (pageDrag ?? [])
}

/** The drag image: the first row's title, and "+n" for the others it carries. */
export function setItemDragImage(data: DataTransfer, title: string, more: number): void {
  if (typeof data.setDragImage !== 'function') return
  const image = document.createElement('div')
  image.setAttribute('data-drag-image', '')
  image.style.cssText = 'position:fixed;top:-1000px;left:0;display:flex;gap:6px;padding:4px 8px;border-radius:6px;font:13px system-ui;background:rgb(var(--ml-surface-2,240 240 240));color:rgb(var(--ml-text,20 20 20))'
  const name = document.createElement('span')
  name.textContent = title
  image.append(name)
  if (more > 0) {
    const count = document.createElement('span')
    count.textContent = `+${more}`
    image.append(count)
  }
  document.body.append(image)
  data.setDragImage(image, 8, 8)
  // The browser takes its picture during this event; the element goes after it.
  setTimeout(() => image.remove(), 0)
}
