// Site icons in links: the first character of each run of link text with an
// http or https address carries the icon of the link's host. Icons come from the
// local icon cache, which fetches in the background and redraws when one arrives.
import { Extension } from '@tiptap/core'
import type { Node as PMNode } from '@tiptap/pm/model'
import { Plugin, PluginKey } from '@tiptap/pm/state'
import { Decoration, DecorationSet } from '@tiptap/pm/view'
import { hostOfAddress, siteIconUrl } from '@/io/favicon'
import { faviconUrlOrFetch } from '@/store/notesRepo'
import './editingAids.css'

export const FAVICONS_KEY = 'marrowleaf.favicons'

export function faviconsOn(): boolean {
  try {
    return localStorage.getItem(FAVICONS_KEY) !== '0'
  } catch {
    return true
  }
}

export interface LinkRun {
  from: number
  href: string
}

/** The starts of runs of link text with web addresses; a run goes on across pieces with the same address. */
export function linkRuns(doc: PMNode): LinkRun[] {
  const runs: LinkRun[] = []
  doc.descendants((block, blockPos) => {
    if (!block.isTextblock) return true
    let previous: string | null = null
    block.forEach((child, offset) => {
      const link = child.isText ? child.marks.find((m) => m.type.name === 'link') : undefined
      const href = typeof link?.attrs.href === 'string' && /^https?:\/\//i.test(link.attrs.href) ? (link.attrs.href as string) : null
      if (href && href !== previous) runs.push({ from: blockPos + 1 + offset, href })
      previous = href
    })
    return false
  })
  return runs
}

const chipsKey = new PluginKey<DecorationSet>('faviconChips')

function chips(doc: PMNode, redraw: () => void): DecorationSet {
  if (!faviconsOn()) return DecorationSet.empty
  const decos: Decoration[] = []
  for (const run of linkRuns(doc)) {
    const address = siteIconUrl(hostOfAddress(run.href))
    if (!address) continue
    const url = faviconUrlOrFetch(address, redraw)
    if (!url) continue
    decos.push(
      Decoration.widget(
        run.from,
        () => {
          const img = document.createElement('img')
          img.className = 'ml-favicon-chip'
          img.src = url
          img.alt = ''
          img.setAttribute('aria-hidden', 'true')
          return img
        },
        { side: -1, key: `fav:${url}` },
      ),
    )
  }
  return DecorationSet.create(doc, decos)
}

export const FaviconChips = Extension.create({
  name: 'faviconChips',
  addProseMirrorPlugins() {
    let view: import('@tiptap/pm/view').EditorView | null = null
    const redraw = () => view && !view.isDestroyed && view.dispatch(view.state.tr.setMeta(chipsKey, true))
    return [
      new Plugin<DecorationSet>({
        key: chipsKey,
        state: {
          init: (_, state) => chips(state.doc, redraw),
          apply: (tr, old, _o, state) => (tr.docChanged || tr.getMeta(chipsKey) ? chips(state.doc, redraw) : old),
        },
        view: (v) => {
          view = v
          return { destroy: () => (view = null) }
        },
        props: { decorations: (state) => chipsKey.getState(state) },
      }),
    ]
  },
})
