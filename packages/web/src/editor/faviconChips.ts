// Site icons in links: the first character of each run of link text with an
// http or https address carries the icon of the link's host. Icons come from the
// local icon cache, which fetches in the background and redraws when one arrives.
import { Extension } from '@tiptap/core'
import type { Node as PMNode } from '@tiptap/pm/model'
import { Plugin, PluginKey, type Transaction } from '@tiptap/pm/state'
import { Decoration, DecorationSet } from '@tiptap/pm/view'
import { changedBlocks } from './changedBlocks'
import { faviconsOn, hostOfAddress, siteIconUrl } from '@/io/favicon'
import { faviconUrlOrFetch } from '@/store/notesRepo'
import './editingAids.css'

export interface LinkRun {
  from: number
  href: string
}

/** The starts of runs of link text with web addresses between `from` and `to`; a run goes on across pieces with the same address. */
export function linkRuns(doc: PMNode, from = 0, to = doc.content.size): LinkRun[] {
  const runs: LinkRun[] = []
  doc.nodesBetween(from, to, (block, blockPos) => {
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

/** The icon widgets of the links between `from` and `to`; icons not in memory yet are asked for. */
function chipsBetween(doc: PMNode, from: number, to: number, redraw: () => void): Decoration[] {
  const decos: Decoration[] = []
  for (const run of linkRuns(doc, from, to)) {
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
  return decos
}

function chips(doc: PMNode, redraw: () => void): DecorationSet {
  if (!faviconsOn()) return DecorationSet.empty
  return DecorationSet.create(doc, chipsBetween(doc, 0, doc.content.size, redraw))
}

/** The icons after a change: only the top-level blocks it touched are looked at again. */
function remapped(old: DecorationSet, tr: Transaction, redraw: () => void): DecorationSet {
  if (!faviconsOn()) return DecorationSet.empty
  let next = old.map(tr.mapping, tr.doc)
  for (const [from, to] of changedBlocks(tr)) {
    next = next.remove(next.find(from, to)).add(tr.doc, chipsBetween(tr.doc, from, to, redraw))
  }
  return next
}

export const FaviconChips = Extension.create({
  name: 'faviconChips',
  addProseMirrorPlugins() {
    let view: import('@tiptap/pm/view').EditorView | null = null
    // Icons that arrive together are drawn in one pass over the document.
    let pending = false
    const redraw = () => {
      if (pending) return
      pending = true
      queueMicrotask(() => {
        pending = false
        if (view && !view.isDestroyed) view.dispatch(view.state.tr.setMeta(chipsKey, true))
      })
    }
    return [
      new Plugin<DecorationSet>({
        key: chipsKey,
        state: {
          init: (_, state) => chips(state.doc, redraw),
          apply: (tr, old, _o, state) => (tr.getMeta(chipsKey) ? chips(state.doc, redraw) : tr.docChanged ? remapped(old, tr, redraw) : old),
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
