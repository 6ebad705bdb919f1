// The history of one item: its versions newest first, a read-only preview of one, the
// comparison with the current item (marks in two read-only editors) and the restore.
import type { Editor as TiptapEditor } from '@tiptap/core'
import { Plugin, PluginKey } from '@tiptap/pm/state'
import { Decoration, DecorationSet } from '@tiptap/pm/view'
import type { Node as PmNode } from '@tiptap/pm/model'
import type { SupabaseClient } from '@supabase/supabase-js'
import { type ReactNode, useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { Editor, type EditorHandle } from '@/editor/Editor'
import { formatBytes } from '@/lib/formatBytes'
import { DrawingSnapshot } from '@/media/DrawingSnapshot'
import { parseLinkBody } from '@/store/bodies/linkBody'
import { db } from '@/store/db'
import { Button } from '@/ui/Button'
import { Modal } from '@/ui/Modal'
import { type ListedVersion, listVersions } from '@/sync/noteVersions'
import { useLiveQuery } from '@/sync/useLiveQuery'
import { VaultVersionPreview } from '@/sync/VaultVersionPreview'
import { type BlockMark, type Comparison, type DocNode, compareDocuments } from '@/sync/versionCompare'

const NO_COMPARE_TYPES = ['login', 'card', 'ssh-key', 'drawing']
const FIELD_TYPES = ['login', 'card', 'ssh-key', 'contact']
const WIDE_FROM = 1024
const marksKey = new PluginKey<DecorationSet>('ml-history-marks')

export interface NoteHistoryModalProps {
  noteId: string
  noteType?: string
  client: SupabaseClient
  contentKey: Uint8Array
  onClose: () => void
  /** Restores a version; answers a translation key of the failure, or null. */
  onRestore: (version: ListedVersion) => Promise<string | null>
  /** Draws a drawing version; by default a still picture of its scene. */
  renderDrawing?: (body: string) => ReactNode
}

const MARK_CLASSES: Record<BlockMark['kind'] | 'legendRemoved' | 'legendAdded', string> = {
  removed: 'ml-history-removed bg-danger/10 line-through',
  added: 'ml-history-added bg-success/15',
  format: 'ml-history-format bg-warning/8',
  legendRemoved: 'rounded bg-danger/10 px-1 line-through',
  legendAdded: 'rounded bg-success/15 px-1',
}

/** Decorations for the marks of one document. */
function decorationsFor(doc: PmNode, marks: BlockMark[], formatTitle: string): DecorationSet {
  const starts: number[] = []
  let pos = 0
  doc.forEach((child) => {
    starts.push(pos)
    pos += child.nodeSize
  })
  const decorations: Decoration[] = []
  for (const mark of marks) {
    const block = doc.maybeChild(mark.block)
    if (!block) continue
    const start = starts[mark.block]
    const attrs = { class: MARK_CLASSES[mark.kind], ...(mark.kind === 'format' ? { title: formatTitle } : {}) }
    if (mark.from === undefined || mark.to === undefined) {
      decorations.push(Decoration.node(start, start + block.nodeSize, attrs))
      continue
    }
    // Text offsets to positions: text counts its characters, an inline leaf one.
    let offset = 0
    block.descendants((node, rel) => {
      if (!node.isInline) return true
      const size = node.isText ? node.text!.length : 1
      const from = Math.max(mark.from!, offset)
      const to = Math.min(mark.to!, offset + size)
      if (from < to) decorations.push(Decoration.inline(start + 1 + rel + (from - offset), start + 1 + rel + (to - offset), attrs))
      offset += size
      return false
    })
  }
  return DecorationSet.create(doc, decorations)
}

function markPlugin(): Plugin<DecorationSet> {
  return new Plugin<DecorationSet>({
    key: marksKey,
    state: {
      init: () => DecorationSet.empty,
      apply: (tr, old) => tr.getMeta(marksKey) ?? old.map(tr.mapping, tr.doc),
    },
    props: { decorations: (state) => marksKey.getState(state) },
  })
}

function showMarks(editor: TiptapEditor, marks: BlockMark[], formatTitle: string) {
  if (!marksKey.getState(editor.state)) editor.registerPlugin(markPlugin())
  editor.view.dispatch(editor.state.tr.setMeta(marksKey, decorationsFor(editor.state.doc, marks, formatTitle)))
}

const sameTags = (a: string[], b: string[]) => JSON.stringify([...a].sort()) === JSON.stringify([...b].sort())

// Inside a list line only inline syntax matters (line-start markers cannot occur there).
const escapeMarkdown = (text: string) => text.replace(/[\\`*_{}[\]()#!|<>~]/g, (c) => `\\${c}`)

function trackerValue(value: unknown): string {
  if (Array.isArray(value)) return value.map(trackerValue).join(', ')
  if (value && typeof value === 'object') return JSON.stringify(value)
  return String(value)
}

/** A journal version's check-in values as Markdown: a bold heading, then a line per value. */
export function trackerMarkdown(trackers: Record<string, unknown>, heading: string, label: (key: string) => string): string {
  const lines = Object.entries(trackers)
    .filter(([, v]) => v !== undefined && v !== null && v !== '')
    .map(([k, v]) => `- ${escapeMarkdown(label(k))}: ${escapeMarkdown(trackerValue(v))}`)
  return lines.length ? `**${escapeMarkdown(heading)}**\n\n${lines.join('\n')}` : ''
}

/** A version's title: its own, a link item's address, or null for "Untitled". */
function versionTitle(version: ListedVersion, type: string | undefined): string | null {
  if (version.title.trim()) return version.title.trim()
  if (type === 'link') return parseLinkBody(version.body).url || null
  return null
}

function useWide(): boolean {
  const [wide, setWide] = useState(() => typeof window === 'undefined' || window.innerWidth >= WIDE_FROM)
  useEffect(() => {
    const onResize = () => setWide(window.innerWidth >= WIDE_FROM)
    window.addEventListener('resize', onResize)
    return () => window.removeEventListener('resize', onResize)
  }, [])
  return wide
}

const drawingSnapshot = (body: string) => <DrawingSnapshot body={body} />

export function NoteHistoryModal({ noteId, noteType, client, contentKey, onClose, onRestore, renderDrawing = drawingSnapshot }: NoteHistoryModalProps) {
  const { t, i18n } = useTranslation(['billing', 'common', 'shell'])
  const [versions, setVersions] = useState<ListedVersion[] | null>(null)
  const [failed, setFailed] = useState(false)
  const [selected, setSelected] = useState<string | null>(null)
  const [compare, setCompare] = useState(() => typeof window !== 'undefined' && window.innerWidth >= WIDE_FROM)
  const [restoring, setRestoring] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const current = useLiveQuery(() => db.notes.get(noteId), [noteId])

  const load = useMemo(
    () => () =>
      listVersions(client, contentKey, noteId).then(
        (list) => {
          setVersions(list)
          setSelected((s) => s ?? list[0]?.id ?? null)
        },
        () => setFailed(true),
      ),
    [client, contentKey, noteId],
  )
  useEffect(() => void load(), [load])

  const version = versions?.find((v) => v.id === selected) ?? null
  const canCompare = !NO_COMPARE_TYPES.includes(noteType ?? '')
  const when = (iso: string) => new Date(iso).toLocaleString(i18n.language, { dateStyle: 'medium', timeStyle: 'short' })

  const restore = async () => {
    if (!version) return
    setRestoring(true)
    setError(null)
    const failure = await onRestore(version)
    setRestoring(false)
    if (failure) setError(t(failure))
    else await load()
  }

  let list: ReactNode
  if (failed) list = <p className="p-3 text-sm text-danger">{t('billing:history.loadFailed')}</p>
  else if (!versions) list = <p className="p-3 text-sm text-fg-muted">{t('common:state.loading')}</p>
  else if (!versions.length) list = <p className="p-3 text-sm text-fg-muted">{t('billing:history.empty')}</p>
  else
    list = (
      <ul aria-label={t('shell:noteOptionsMenu.noteHistory')} className="flex flex-col gap-0.5">
        {versions.map((v) => (
          <li key={v.id}>
            <button
              type="button"
              data-version={v.id}
              aria-current={v.id === selected}
              onClick={() => setSelected(v.id)}
              className={`w-full rounded-lg px-2.5 py-1.5 text-start text-sm ${v.id === selected ? 'bg-accent/12' : 'hover:bg-fg/8'}`}
            >
              <span className="block text-xs text-fg-muted">{when(v.createdAt)}</span>
              <span className="block truncate">{versionTitle(v, noteType) ?? t('common:state.untitled')}</span>
              <span className="block text-xs text-fg-muted">{formatBytes(v.bodyBytes)}</span>
            </button>
          </li>
        ))}
      </ul>
    )

  return (
    <Modal onClose={onClose} width="xl" title={t('shell:noteOptionsMenu.noteHistory')} subtitle={t('billing:history.subtitle')}>
      <div className="flex min-h-[24rem] gap-4">
        <div className="flex w-56 shrink-0 flex-col gap-2 overflow-y-auto">
          {list}
          {error && (
            <p role="alert" className="px-2 text-sm text-danger">
              {error}
            </p>
          )}
        </div>
        <div className="min-w-0 flex-1 overflow-y-auto" data-testid="history-detail">
          {!version ? (
            versions?.length ? <p className="text-sm text-fg-muted">{t('billing:history.selectPrompt')}</p> : null
          ) : (
            <VersionDetail
              key={version.id}
              version={version}
              current={current ?? null}
              canCompare={canCompare}
              compare={compare}
              onCompare={setCompare}
              when={when}
              renderDrawing={noteType === 'drawing' ? renderDrawing : undefined}
              type={noteType ?? 'note'}
            />
          )}
        </div>
      </div>
      <div className="mt-4 flex justify-end gap-2">
        <Button action="cancel" onClick={onClose} />
        <Button variant="primary" disabled={!version || restoring} onClick={() => void restore()}>
          {restoring ? t('billing:history.restoring') : t('shell:contextMenu.restore')}
        </Button>
      </div>
    </Modal>
  )
}

interface VersionDetailProps {
  version: ListedVersion
  current: { title: string; body: string; tags: string[] } | null
  canCompare: boolean
  compare: boolean
  onCompare: (on: boolean) => void
  when: (iso: string) => string
  renderDrawing?: (body: string) => ReactNode
  type: string
}

function VersionDetail({ version, current, canCompare, compare, onCompare, when, renderDrawing, type }: VersionDetailProps) {
  const { t, i18n } = useTranslation(['billing', 'common', 'trackers'])
  const comparing = canCompare && compare && current !== null
  const checkIn =
    type === 'journal' && version.trackers
      ? trackerMarkdown(version.trackers, t('billing:history.trackerValues'), (k) => (i18n.exists(`trackers:builtins.${k}`) ? t(`trackers:builtins.${k}`) : k))
      : ''
  const shownBody = [version.body.trim(), checkIn].filter(Boolean).join('\n\n')
  return (
    <div className="flex flex-col gap-3">
      <div>
        <p className="text-xs text-fg-muted">{when(version.createdAt)}</p>
        <h3 className="text-base font-semibold">{versionTitle(version, type) ?? t('common:state.untitled')}</h3>
        {version.tags.length > 0 && (
          <p className="mt-1 flex flex-wrap gap-1">
            {version.tags.map((tag) => (
              <span key={tag} className="rounded bg-fg/8 px-1.5 text-xs">
                #{tag}
              </span>
            ))}
          </p>
        )}
      </div>
      {canCompare && (
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={compare} onChange={(e) => onCompare(e.target.checked)} />
          {t('billing:history.compare')}
        </label>
      )}
      {FIELD_TYPES.includes(type) && !comparing ? (
        <VaultVersionPreview version={version} type={type} />
      ) : comparing ? (
        <Compare version={version} current={current!} />
      ) : renderDrawing ? (
        renderDrawing(version.body)
      ) : shownBody ? (
        <Editor value={shownBody} readOnly />
      ) : (
        <p className="text-sm text-fg-muted">{t('billing:history.emptyBody')}</p>
      )}
      {type === 'journal' && !Object.keys(version.trackers ?? {}).length && <p className="text-sm text-fg-muted">{t('billing:history.trackersNotRecorded')}</p>}
    </div>
  )
}

function Compare({ version, current }: { version: ListedVersion; current: { title: string; body: string; tags: string[] } }) {
  const { t } = useTranslation('billing')
  // The editors through their handles: an editor made again (development's double mount) has
  // replaced the one that announced itself.
  const thenRef = useRef<EditorHandle>(null)
  const nowRef = useRef<EditorHandle>(null)
  const [ready, setReady] = useState(0)
  const [result, setResult] = useState<Comparison | null>(null)
  const wide = useWide()
  const [side, setSide] = useState<'then' | 'now'>('then')

  useEffect(() => {
    const thenEditor = thenRef.current?.getEditor()
    const nowEditor = nowRef.current?.getEditor()
    if (!thenEditor || !nowEditor || thenEditor.isDestroyed || nowEditor.isDestroyed) return
    const comparison = compareDocuments(thenEditor.getJSON() as DocNode, nowEditor.getJSON() as DocNode)
    setResult(comparison)
    if (comparison.tooLong) return
    showMarks(thenEditor, comparison.old, t('history.formatChanged'))
    showMarks(nowEditor, comparison.now, t('history.formatChanged'))
  }, [ready, t])

  let status = ''
  if (result?.tooLong) status = t('history.tooLong')
  else if (result) status = result.changes ? t('history.changeCount', { count: result.changes }) : t('history.noChanges')
  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <span role="status" data-testid="history-status">
          {status}
        </span>
        {version.title.trim() !== current.title.trim() && <span className="rounded bg-fg/8 px-1.5 text-xs">{t('history.titleChanged')}</span>}
        {!sameTags(version.tags, current.tags) && <span className="rounded bg-fg/8 px-1.5 text-xs">{t('history.tagsChanged')}</span>}
      </div>
      <div className="flex gap-2 text-xs" data-testid="history-legend">
        <span className={MARK_CLASSES.legendRemoved}>{t('history.onlyInVersion')}</span>
        <span className={MARK_CLASSES.legendAdded}>{t('history.onlyInCurrent')}</span>
      </div>
      {!wide && (
        <div role="group" className="flex gap-1 text-sm">
          {(['then', 'now'] as const).map((s) => (
            <button key={s} type="button" aria-pressed={side === s} onClick={() => setSide(s)} className={`rounded-md px-2 py-0.5 ${side === s ? 'bg-accent/12' : 'hover:bg-fg/8'}`}>
              {t(s === 'then' ? 'history.thisVersion' : 'history.currentNote')}
            </button>
          ))}
        </div>
      )}
      <div className={`grid gap-3 ${wide ? 'grid-cols-2' : 'grid-cols-1'}`}>
        <section aria-label={t('history.thisVersion')} data-testid="history-then" hidden={!wide && side !== 'then'}>
          <h4 className="mb-1 text-xs font-semibold text-fg-muted">{t('history.thisVersion')}</h4>
          <Editor ref={thenRef} value={version.body} readOnly onReady={() => setReady((n) => n + 1)} />
        </section>
        <section aria-label={t('history.currentNote')} data-testid="history-now" hidden={!wide && side !== 'now'}>
          <h4 className="mb-1 text-xs font-semibold text-fg-muted">{t('history.currentNote')}</h4>
          <Editor ref={nowRef} value={current.body} readOnly onReady={() => setReady((n) => n + 1)} />
        </section>
      </div>
    </div>
  )
}
