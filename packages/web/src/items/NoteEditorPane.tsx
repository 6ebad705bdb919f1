// The pane that shows the open item: its title, tags and body, with the rich or the plain
// Markdown editor, and its options and share menus. It owns no item data: every change goes
// through the store's edit hook (or, for flags and copies, the repository followed by a re-read),
// which saves it and asks for a sync.
import { ArrowsOut, DotsThreeVertical, Export, MagnifyingGlass } from '@phosphor-icons/react'
import type { Editor as TiptapEditor } from '@tiptap/core'
import i18next from 'i18next'
import { type RefObject, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { AuthContext } from '@/account/authState'
import { Editor, type EditorHandle } from '@/editor/Editor'
import { outlineOf } from '@/editor/outline'
import { EditorToolbar } from '@/editor/EditorToolbar'
import { pickPictures } from '@/editor/pictureUploads'
import { SlotButton } from '@/editor/EditorSlotPill'
import { barPosition, toolbarVisible } from '@/editor/FormatBarBoard'
import { draftSeq, dropOwnDraft, keepDraft, setDraftResolver } from '@/store/draftStash'
import { entryDay, isKnownType, isMarkdownItem, itemTitle, typeOf } from '@/ui/notesViewUtils'
import { tagCounts } from '@/lists/tagActions'
import { type NoteRecord, duplicateNote, getNote, setArchived, setLocked, setStarred } from '@/store/notesRepo'
import { hasPin } from '@/security/pinVerifier'
import { ProtectedNoteGate } from '@/security/ProtectedNoteGate'
import { watchActivity } from '@/security/protectedItems'
import { bookmarksByUrl } from '@/store/bodies/linkBody'
import { onNotesWritten } from '@/store/db'
import { DeleteNoteModal } from '@/sync/DeleteConfirmations'
import { TITLE_MAX, cutTitle } from '@/sync/editSync'
import { NoteHistoryModal } from './NoteHistoryModal'
import { restoreVersion } from '@/sync/noteVersions'
import { usePushFailure } from '@/sync/pushFailures'
import { pushSize } from '@/sync/sync'
import { IconButton } from '@/ui/Button'
import { EditorSteps } from '@/workspace/EditorSteps'
import { shortcutLabel } from '@/lib/shortcutMatch'
import { FrameLayoutContext } from '@/workspace/workspaceContext'
import { type WorkspaceStore, useWorkspaceState } from '@/workspace/workspaceStore'
import { type FocusAsk, takeFocusAsk, useFocusAsk } from './focusAsk'
import { MarkdownSourceEditor, type SourceEditorHandle } from './MarkdownSourceEditor'
import { NoteOptionsMenu, type OptionActions } from './NoteOptionsMenu'
import { ScheduleView } from '@/calendar/ScheduleView'
import { REMINDER_SETTINGS_EVENT } from '@/journal/reminderStore'
import { scheduleOf } from '@/journal/schedule'
import { formatDate as formatMoment, formatDay } from '@/i18n/intlFormat'

const SCHEDULED_KINDS = ['note', 'task', 'event', 'journal']
const formatTimeOfDay = (time: string) => formatMoment(new Date(2024, 0, 1, Number(time.slice(0, 2)), Number(time.slice(3, 5))), 'time')
import { ShareMenu } from './ShareMenu'
import { SourceToolbar } from './SourceToolbar'
import { TagInput } from './TagInput'
import { type FindEngine, richFindEngine } from './FindBar'
import { useFindBars } from './useFindBars'
import { useReadingPosition } from './useReadingPosition'
import { type LinkDialog, NoteLinkDialogs } from './NoteLinkDialogs'
import { resolveNoteLink, setPendingHeading, takePendingHeading } from './noteLinkOpening'
import { WordCount, createBodyFeed } from './WordCount'
import { ConnectionsControl } from './ConnectionsPanel'
import { noteScrollOf } from '@/workspace/noteScroll'
import { BookmarkItem } from './BookmarkItem'
import { ContactItem } from './ContactItem'
import { isVaultType } from '@/store/bodies/vaultBody'
import { VaultItem } from './VaultItem'
import { useFormDraftHold } from './formDraftHold'
import { useSettingsRevision } from '@/store/userSettings'
import { DrawingNote } from '@/workspace/DrawingNote'
import { drawingPictureStore } from '@/media/drawingPictureStore'
import { saveDrawing } from '@/media/exportDrawing'
import { exportFileName } from './ShareMenu'

type Mode = 'formatted' | 'markdown'

/** Per-note mode overrides, for the life of a workspace. */
const modeOverrides = new WeakMap<WorkspaceStore, Map<string, Mode>>()
const overridesOf = (store: WorkspaceStore): Map<string, Mode> => {
  let map = modeOverrides.get(store)
  if (!map) modeOverrides.set(store, (map = new Map()))
  return map
}

let tokenCounter = 0

/** Whether the scroller's content is taller than the scroller, followed as either changes size. */
function useOverflows(scroller: RefObject<HTMLElement | null>, watching: boolean): boolean {
  const [overflows, setOverflows] = useState(false)
  useEffect(() => {
    const el = scroller.current
    if (!el || !watching) return setOverflows(false)
    const check = () => setOverflows(el.scrollHeight > el.clientHeight + 1)
    check()
    if (typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver(check)
    observer.observe(el)
    for (const child of el.children) observer.observe(child)
    return () => observer.disconnect()
  }, [scroller, watching])
  return overflows
}

/** A title as the field keeps it: one line, at most 200 characters. */
export function cleanTitle(text: string): string {
  return cutTitle(text.replace(/[\r\n]+/g, ''))
}

/** The editor pane; `focusAsk` comes from the seam around it, which answers the focus slot then. */
export function NoteEditorPane({ store, focusAsk }: { store: WorkspaceStore; focusAsk?: FocusAsk }) {
  const state = useWorkspaceState(store)
  const item = state.selectedId ? state.items.find((n) => n.id === state.selectedId) : undefined
  const ownAsk = useFocusAsk(store, !focusAsk)
  if (!item) return <div data-testid="editor-empty" className="flex-1" />
  return <ItemPane key={item.id} store={store} item={item} focusAsk={focusAsk ?? ownAsk} />
}

function ItemPane({ store, item, focusAsk }: { store: WorkspaceStore; item: NoteRecord; focusAsk: FocusAsk }) {
  const { t } = useTranslation(['notes', 'editor', 'shell'])
  const id = item.id
  // The gate also stands in while the PIN is asked for to take the protection off.
  const [removing, setRemoving] = useState(false)
  const lockedAway = (item.pinProtected === 1 && store.slots.isLockedAway(item)) || (removing && item.pinProtected === 1)
  // An open protected item in use keeps the PIN stamp fresh.
  const watched = item.pinProtected === 1 && !lockedAway
  // A vault or contact form saves only on Save, a bookmark's address when its field is left:
  // what they hold unsaved outlives the gate.
  const draftHold = useFormDraftHold(store, id, lockedAway)
  useEffect(() => (watched ? watchActivity(() => store.slots.settings.get().pinTimeoutMinutes) : undefined), [watched, store])
  const known = isKnownType(item.type)
  const trashed = item.trashed === 1
  const readOnly = item.locked === 1
  const editable = known && !lockedAway && !trashed && !readOnly
  const markdownKind = known && isMarkdownItem(item)
  const canToggle = markdownKind && editable

  const { items } = useWorkspaceState(store)
  const tagUse = useMemo(() => tagCounts(items.filter((n) => !n.deleted && !n.trashed), 'entries', 'desc').tags, [items])
  const [revision, setRevision] = useState(0)
  const [override, setOverride] = useState<Mode | undefined>(() => overridesOf(store).get(id))
  useSettingsRevision()
  const mode: Mode = override ?? store.slots.settings.get().editorMode ?? 'formatted'
  /** The label of the mode switch: the mode it leads to. */
  const modeLabel = (current: Mode) => (current === 'markdown' ? t('notes:editor.showFormatted') : t('editor:formatBar.items.markdownView'))
  const [tiptap, setTiptap] = useState<TiptapEditor | null>(null)
  const richRef = useRef<EditorHandle>(null)
  const sourceRef = useRef<SourceEditorHandle>(null)
  const titleRef = useRef<HTMLInputElement>(null)
  const tagRef = useRef<HTMLInputElement>(null)
  const saves = useRef<Promise<unknown>>(Promise.resolve())
  const drawingFlush = useRef<(() => void) | null>(null)
  const openFullScreen = useRef<(() => void) | null>(null)
  const queued = useRef(0)
  const failure = usePushFailure(id)

  // A fresh token, registered with the body it starts from, for every editor this pane mounts.
  const editing = useMemo(() => {
    const token = `${id}#${++tokenCounter}`
    const body = store.slots.edits.pendingBody(id)?.body ?? item.body
    if (markdownKind && editable) store.slots.edits.registerEditorBody(token, body)
    return { token, body, shown: body, hook: store.slots.edits, feed: createBodyFeed(body) }
    // The token follows the item, the revision, the mode and editability only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, revision, mode, markdownKind && editable])

  /** Queues a save; the lists re-read after the last one queued. */
  const queue = useCallback(
    (save: () => Promise<unknown>) => {
      const mine = ++queued.current
      saves.current = saves.current
        .then(save)
        .catch((e) => {
          console.error('[editor] save failed:', e)
          const message = e instanceof Error ? e.message : String(e)
          store.slots.toast(i18next.t('notes:editor.notSavedOnDevice', { message }))
        })
        .then(async () => {
          if (mine !== queued.current) return
          await store.refresh()
          store.slots.edits.flushEditingBody()
        })
    },
    [store],
  )

  /**
   * Puts `body` into the editor in place (the caret kept) and makes the token know it, so the
   * next keystroke is an edit of what the editor shows.
   */
  const showBody = useCallback(
    (body: string): boolean => {
      const shown = (richRef.current ?? sourceRef.current)?.replaceBody(body) ?? false
      if (!shown) return false
      editing.hook.registerEditorBody(editing.token, body)
      editing.body = body
      editing.shown = body
      editing.feed.set(body)
      return true
    },
    [editing],
  )

  /**
   * The editor against the stored body, after the saves queued so far: a body that moved on
   * under it (a tick in a list, a quick add, a pull, another tab) is shown in place when the
   * editor holds no unsaved text, else the editor's text is saved first, which merges the two.
   */
  const reconcile = useCallback(() => {
    // `asked`: the saves queued when the look was asked for. They run before it; a save queued
    // after it runs after it, and holds text the stored body does not have yet.
    const look = (asked: number) => {
      const check = async (): Promise<void> => {
        const hook = store.slots.edits
        if (hook !== editing.hook || hook.isTokenStale(editing.token)) return
        const knew = hook.knownBody(editing.token)
        const row = await getNote(id)
        if (knew === undefined || !row || row.deleted === 1 || row.trashed === 1) return
        if (row.body === knew) return
        richRef.current?.flushPendingSave()
        sourceRef.current?.flushPendingSave()
        // Text the editor wrote since the look was asked for (a save waiting behind it) or just
        // now goes to the edit hook, which merges it with the stored body: look again after it.
        // Showing the stored body now would take that text out of the editor.
        if (queued.current !== asked) look(queued.current)
        else showBody(row.body)
      }
      saves.current = saves.current.then(check).catch((e) => console.error('[editor] reconcile failed:', e))
    }
    look(queued.current)
  }, [store, id, editing, showBody])

  useEffect(() => {
    if (!(markdownKind && editable)) return
    // The body the editor mounted with may already be behind the stored one.
    reconcile()
    return onNotesWritten((ids) => {
      if (ids.size === 0 || ids.has(id)) reconcile()
    })
  }, [id, markdownKind, editable, reconcile])

  const onBody = useCallback(
    (markdown: string) => {
      editing.feed.set(markdown)
      editing.shown = markdown
      const seq = draftSeq()
      queue(async () => {
        const hook = store.slots.edits
        // A hook put in after this editor mounted learns the token and the body it knew.
        if (hook !== editing.hook) {
          hook.registerEditorBody(editing.token, editing.body)
          editing.hook = hook
        }
        let written: boolean
        try {
          written = await hook.handleBodyChange(id, markdown, editing.token)
        } catch (e) {
          // The local store refused the write (a full or failing disk): the stash keeps the
          // text for the next start in case this page goes before a later save lands.
          keepDraft(id, markdown)
          throw e
        }
        if (written) {
          editing.body = markdown
          dropOwnDraft(id, seq)
          // The hook merged the text with a body stored meanwhile: the editor is to show that.
          if (hook.pendingBody(id)?.body !== markdown) reconcile()
        }
      })
    },
    [store, queue, id, editing, reconcile],
  )

  const flush = useCallback(async () => {
    drawingFlush.current?.()
    richRef.current?.flushPendingSave()
    sourceRef.current?.flushPendingSave()
    await saves.current
  }, [])

  // The store's editor slot speaks for this pane while it is shown.
  useEffect(() => {
    const previous = store.slots.editor
    store.slots.editor = {
      flush,
      textAroundCaret: () => {
        if (sourceRef.current) return sourceRef.current.textAroundCaret()
        const e = richRef.current?.getEditor()
        if (!e) return null
        const { from, to } = e.state.selection
        return { before: e.state.doc.textBetween(0, from, '\n'), after: e.state.doc.textBetween(to, e.state.doc.content.size, '\n') }
      },
      // A body put in here is an edit of the editor's text: saved like typing, merged by the edit
      // hook with a body stored meanwhile (a list's tick writes first, then puts it in here).
      replaceBody: (target, body) => target === id && !!(richRef.current ?? sourceRef.current)?.replaceBody(body),
      dropCachedBody: (target) => {
        if (target === id) setRevision((r) => r + 1)
      },
      // The reconcile below follows every write of the note into a mounted editor while its token is live.
      followsStoredBody: (target) =>
        target === id && markdownKind && editable && !!(richRef.current ?? sourceRef.current) && store.slots.edits === editing.hook && !editing.hook.isTokenStale(editing.token),
    }
    setDraftResolver((noteId) => (noteId === id ? editing.body : undefined))
    return () => {
      store.slots.editor = previous
      setDraftResolver(null)
    }
  }, [store, id, flush, editing, markdownKind, editable])

  const bodyArea = useRef<HTMLDivElement>(null)
  const tagRow = useRef<HTMLDivElement>(null)
  const topBar = useRef<HTMLDivElement>(null)
  const readingRefs = useRef({ scroller: bodyArea, above: [tagRow, topBar] }).current
  const reading = useReadingPosition(store, id, readingRefs)
  // The frame's compact footer follows this scroller; the tracking restarts for every item.
  const bodyShown = known && !lockedAway
  useEffect(() => {
    if (!bodyShown || !bodyArea.current) return
    return noteScrollOf(store).attach(bodyArea.current)
  }, [store, id, bodyShown])

  const toggleMode = useCallback(async () => {
    if (!canToggle) return
    await flush()
    store.slots.edits.flushEditingBody()
    const position = reading.capture()
    const next: Mode = mode === 'markdown' ? 'formatted' : 'markdown'
    overridesOf(store).set(id, next)
    setTiptap(null)
    setOverride(next)
    restoreAfterSwitch.current = position
  }, [canToggle, flush, store, id, mode, reading])

  // The stored position when the item opens, and the one read before a mode switch, go back once
  // the editor is there (with its toolbar, which moves the text).
  const restoreAfterSwitch = useRef(reading.stored())
  const restorePosition = reading.restore
  useEffect(() => {
    if (!restoreAfterSwitch.current || (mode === 'formatted' && !tiptap)) return
    restorePosition(restoreAfterSwitch.current)
    restoreAfterSwitch.current = null
  }, [mode, tiptap, restorePosition])

  const [sourceEngine, setSourceEngine] = useState<FindEngine | null>(null)
  const richEngine = useMemo(() => (tiptap && mode === 'formatted' ? richFindEngine(tiptap) : null), [tiptap, mode])
  const findEngine = mode === 'markdown' ? sourceEngine : richEngine
  const find = useFindBars(findEngine, !editable, bodyArea)
  // The find pill: in the formatted view, while no bar is open, on a body longer than the pane.
  const pillWanted = mode === 'formatted' && !!richEngine && !find.bar
  const findPill = useOverflows(bodyArea, pillWanted) && pillWanted
  const highlight = find.highlight
  useEffect(() => {
    const previous = store.slots.highlightSearch
    store.slots.highlightSearch = highlight
    return () => {
      store.slots.highlightSearch = previous
    }
  }, [store, highlight])

  // Note links: the items they may name, this one, and what opening one does.
  const [linkDialog, setLinkDialog] = useState<LinkDialog>(null)
  const linkable = useMemo(
    () => items.filter((n) => !n.deleted && !n.trashed).map((n) => ({ id: n.id, title: itemTitle(n, n.pinProtected === 1 && store.slots.isLockedAway(n)) })),
    [items, store],
  )
  const latestItems = useRef(items)
  latestItems.current = items
  const toHeading = useCallback(
    (heading: string) => richRef.current?.scrollToHeading(heading, () => store.slots.toast(t('editor:noteLink.headingNotFound'))),
    [store, t],
  )
  // Given to the editor with its props, so that a link clicked at any moment finds them.
  const links = useMemo(
    () => ({
      notes: linkable,
      current: { id, title: item.title },
      headingsOf: (note: { id: string }) => {
        const other = latestItems.current.find((n) => n.id === note.id)
        return other ? outlineOf(other, other.pinProtected === 1 && store.slots.isLockedAway(other)) : null
      },
      navigate: (target: string) => {
        const outcome = resolveNoteLink(target, linkable, id)
        if (outcome.kind === 'current') {
          if (outcome.heading) toHeading(outcome.heading)
        } else if (outcome.kind === 'open') {
          if (outcome.heading) setPendingHeading(store, outcome.id, outcome.heading)
          void store.revealItem(outcome.id)
        } else if (outcome.kind !== 'none') setLinkDialog({ kind: outcome.kind, title: outcome.title })
      },
    }),
    [linkable, id, item.title, store, toHeading],
  )
  // An item opened by a link to one of its headings scrolls there once shown.
  useEffect(() => {
    if (!tiptap) return
    const heading = takePendingHeading(store, id)
    if (heading) toHeading(heading)
  }, [tiptap, id, store, toHeading])
  const createLinked = async (title: string) => {
    await store.selectView('all')
    await store.createInView({ view: 'all', title })
  }

  const [menu, setMenu] = useState<'options' | 'share' | null>(null)
  const [dialog, setDialog] = useState<'history' | 'deleteForever' | null>(null)
  // The share menu and the history show the item's text: they close once it locks (its PIN stamp
  // ran out, or protection arrived by sync), and do not come back by themselves after the PIN.
  useEffect(() => {
    if (!lockedAway) return
    setMenu((m) => (m === 'share' ? null : m))
    setDialog((d) => (d === 'history' ? null : d))
  }, [lockedAway])
  const optionsButton = useRef<HTMLButtonElement>(null)
  const shareButton = useRef<HTMLButtonElement>(null)
  const headerRef = useRef<HTMLElement>(null)
  const compact = useCompactHeader(headerRef)
  const zen = useContext(FrameLayoutContext)?.zen ?? false
  const shareInMenu = zen || compact
  const account = useContext(AuthContext)
  const signedIn = account?.auth.status === 'authenticated' && account.supabase ? { auth: account.auth, client: account.supabase } : null

  /** A repository write, then the lists re-read and a sync is asked for. */
  const write = (change: () => Promise<unknown>) => () =>
    void change()
      .then(() => store.refresh())
      .then(() => store.slots.sync.requestSync())
      .catch((e) => console.error('[editor] item change failed:', e))

  /** Protects with a PIN set up; without one, opens the security settings; a protected item asks for the PIN to take it off. */
  const toggleProtect = async () => {
    if (item.pinProtected === 1) return setRemoving(true)
    if (!hasPin()) {
      if (store.slots.openSecurity) store.slots.openSecurity('protect')
      else store.slots.toast(t('security:protectedGate.setPinFirst'))
      return
    }
    await flush()
    await store.setProtected(id, true)
  }

  const openOptions = async () => {
    if (menu === 'options') return setMenu(null)
    await flush()
    store.slots.edits.flushEditingBody()
    setMenu('options')
  }

  const scheduleEntry = (): NonNullable<OptionActions['schedule']> => {
    const journal = typeOf(item) === 'journal'
    const s = scheduleOf(item.trackers, typeOf(item), journal ? entryDay(item) : undefined)
    return {
      label: t(journal ? 'shell:noteOptionsMenu.entryDate' : 'shell:noteOptionsMenu.schedule'),
      value: s ? [formatDay(s.day, 'tile'), ...(s.time ? [formatTimeOfDay(s.time)] : [])].join(' · ') : t('shell:noteOptionsMenu.noDate'),
      view: (back) => (
        <ScheduleView
          item={item}
          store={store}
          onBack={back}
          onReminderSettings={() => {
            setMenu(null)
            window.dispatchEvent(new Event(REMINDER_SETTINGS_EVENT))
          }}
        />
      ),
    }
  }

  const actions: OptionActions = trashed
    ? {
        restore: () => void store.restoreItem(id),
        deleteForever: () => setDialog('deleteForever'),
      }
    : {
        togglePin: write(() => setStarred(id, item.starred !== 1)),
        duplicate: () =>
          void (async () => {
            // A copy of a locked-away item would show its content: the PIN is asked first.
            if (lockedAway && !(await store.slots.protection.ask('unlock'))) return null
            return duplicateNote(id)
          })().then(async (copy) => {
            if (!copy) return
            if (copy.pinProtected === 1) store.slots.protection.keepOpen(copy.id)
            await store.refresh()
            store.slots.sync.requestSync()
            await store.selectItem(copy.id)
          }),
        ...(shareInMenu && !lockedAway ? { share: () => setMenu('share') } : {}),
        ...(canToggle ? { toggleMode: { label: modeLabel(mode), run: () => void toggleMode() } } : {}),
        ...(findEngine && editable ? { findReplace: find.toggleReplace } : {}),
        ...(signedIn && !lockedAway && known ? { history: () => setDialog('history') } : {}),
        toggleReadOnly: write(() => setLocked(id, !readOnly)),
        toggleProtect: { on: item.pinProtected === 1, run: () => void toggleProtect() },
        toggleArchive: write(() => setArchived(id, item.archived !== 1)),
        ...(SCHEDULED_KINDS.includes(typeOf(item)) && !lockedAway && known ? { schedule: scheduleEntry() } : {}),
        trash: () =>
          void store.trashItem(id).then((result) => {
            if (result === 'readOnly') store.slots.toast(t('shell:noteOptionsMenu.readOnlyDescription'))
            else if (result === 'locked') store.slots.toast(t('notes:bulk.locked'))
          }),
      }

  const restore = signedIn
    ? async (version: Parameters<typeof restoreVersion>[2]) => {
        await flush()
        store.slots.edits.flushEditingBody()
        const { client, auth } = signedIn
        const result = await restoreVersion({ client, pubkey: auth.pubkey, contentKey: auth.encryptionKey }, id, version)
        if (!result.ok) return result.error
        if (result.changed) {
          await store.refresh()
          store.slots.sync.requestSync()
          // The body changed behind the editor's back: a fresh editor shows it.
          setRevision((r) => r + 1)
        }
        return null
      }
    : null

  // Contacts and bookmarks: their forms write through the edit hook, then the lists re-read.
  const kind = typeOf(item)
  const drawingPictures = useMemo(() => (kind === 'drawing' ? drawingPictureStore() : null), [kind])
  const [draftName, setDraftName] = useState<string | null>(null)
  const bookmarkKeys = useMemo(() => (kind === 'link' ? bookmarksByUrl(items) : new Map<string, string>()), [kind, items])
  const formWrites = {
    item,
    inTrash: trashed,
    readOnly,
    pinReady: hasPin(),
    onBodyChange: async (body: string) => {
      const written = await store.slots.edits.handleBodyChange(id, body)
      await store.refresh()
      return written
    },
    onPinProtectedChange: async (protect: boolean) => {
      // Taking the protection off asks for the PIN in the gate first.
      if (protect) await store.setProtected(id, true)
      else setRemoving(true)
    },
  }

  const [title, setTitle] = useState(item.title)
  // A title changed elsewhere (a sync, the list) shows unless the user is typing one.
  useEffect(() => {
    if (document.activeElement !== titleRef.current) setTitle(item.title)
  }, [item.title])
  const saveTitle = (text: string) => {
    const clean = cleanTitle(text)
    setTitle(clean)
    queue(() => store.slots.edits.handleTitleChange(id, clean))
  }

  const focusBody = (at?: 'start'): boolean => {
    const target = sourceRef.current ?? richRef.current
    if (!target) return false
    target.focus(at)
    return true
  }

  // Asked for the focus: the body's editor once it is there, else the item's first field.
  const richPending = markdownKind && !lockedAway && mode === 'formatted' && !tiptap
  useEffect(() => {
    if (richPending || !takeFocusAsk(focusAsk, id)) return
    if (!focusBody()) bodyArea.current?.querySelector<HTMLElement>('input:not([disabled]),textarea:not([disabled]),select:not([disabled])')?.focus()
    // focusBody reads refs only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focusAsk, id, richPending])

  const showToolbar = canToggle && mode === 'formatted' && toolbarVisible()
  const position = barPosition()
  const toolbar = showToolbar ? (
    <EditorToolbar editor={tiptap} position={position} onMarkdownView={() => void toggleMode()} onImage={() => tiptap && pickPictures(tiptap)} />
  ) : (
    canToggle &&
    mode === 'markdown' &&
    toolbarVisible() && <SourceToolbar onAction={(action) => sourceRef.current?.apply(action)} onShowFormatted={() => void toggleMode()} />
  )

  // What is scrolled into view (a linked heading, a found word) comes to rest below the bars that
  // stay at the top of the body, not under them.
  const hasTopBar = !!toolbar && position === 'top'
  useEffect(() => {
    const scroller = bodyArea.current
    const bars = [tagRow.current, topBar.current].filter((bar): bar is HTMLDivElement => !!bar)
    if (!scroller) return
    const update = () => {
      scroller.style.scrollPaddingTop = `${Math.max(0, ...bars.map((bar) => (parseFloat(getComputedStyle(bar).top) || 0) + bar.offsetHeight))}px`
    }
    update()
    const observer = new ResizeObserver(update)
    bars.forEach((bar) => observer.observe(bar))
    return () => observer.disconnect()
  }, [bodyShown, mode, hasTopBar, readOnly, trashed, markdownKind])

  return (
    <article data-testid="editor" data-id={id} data-mode={mode} className="flex min-h-0 flex-1 flex-col" onKeyDown={find.onKeyDown}>
      <header ref={headerRef} className="flex items-center gap-2 border-b border-divider px-4 py-2">
        {!compact && <EditorSteps store={store} />}
        <input
          ref={titleRef}
          data-testid="note-title"
          aria-label={t('notes:editor.titleLabel')}
          value={lockedAway ? itemTitle(item, true) : title}
          maxLength={TITLE_MAX}
          placeholder={draftName || t('notes:editor.titlePlaceholder')}
          disabled={trashed || readOnly || !known || lockedAway}
          readOnly={readOnly || !known || lockedAway}
          className="min-w-0 flex-1 bg-transparent text-xl font-semibold text-fg outline-none placeholder:text-fg-muted"
          onChange={(e) => saveTitle(e.target.value)}
          onFocus={() => void store.slots.edits.handleTitleFocus(id)}
          onBlur={() => queue(() => store.slots.edits.handleTitleBlur(id))}
          onKeyDown={(e) => {
            // Enter ends the title: typing goes on at the start of the body.
            if (e.key === 'Enter') {
              e.preventDefault()
              if (!e.nativeEvent.isComposing) focusBody('start')
              return
            }
            if (e.key !== 'Tab' || e.shiftKey) return
            if (tagRef.current) {
              e.preventDefault()
              tagRef.current.focus()
            } else if (focusBody()) e.preventDefault()
          }}
        />
        {kind === 'drawing' && known && !lockedAway && (
          <IconButton label={t('notes:drawing.fullScreen')} icon={ArrowsOut} data-testid="drawing-full-screen-button" onClick={() => openFullScreen.current?.()} />
        )}
        {!lockedAway && !shareInMenu && (
          <IconButton
            ref={shareButton}
            label={t('notes:share.hover')}
            icon={Export}
            data-testid="share-button"
            aria-expanded={menu === 'share'}
            onClick={() => setMenu(menu === 'share' ? null : 'share')}
          />
        )}
        <IconButton
          ref={optionsButton}
          label={t('shell:noteOptionsMenu.noteOptions')}
          icon={DotsThreeVertical}
          data-testid="options-button"
          aria-haspopup="menu"
          aria-expanded={menu === 'options'}
          onClick={() => void openOptions()}
        />
      </header>
      {menu === 'options' && <NoteOptionsMenu item={item} anchor={optionsButton} actions={actions} onClose={() => setMenu(null)} />}
      {menu === 'share' && !lockedAway && (
        <ShareMenu
          item={item}
          fileSaves={
            kind === 'drawing'
              ? (['excalidraw', 'png'] as const).map((format) => ({
                  id: format,
                  run: async () => {
                    drawingFlush.current?.()
                    await saves.current
                    const stored = (await getNote(id)) ?? item
                    await saveDrawing(exportFileName(stored), stored.body, format, drawingPictures)
                  },
                }))
              : undefined
          }
          anchor={shareInMenu ? optionsButton : shareButton}
          onClose={() => setMenu(null)}
          notify={(text) => store.slots.toast(text)}
        />
      )}
      {dialog === 'history' && !lockedAway && signedIn && restore && (
        <NoteHistoryModal
          noteId={id}
          noteType={item.type}
          client={signedIn.client}
          contentKey={signedIn.auth.encryptionKey}
          onClose={() => setDialog(null)}
          onRestore={restore}
        />
      )}
      <NoteLinkDialogs dialog={linkDialog} onCreate={(title) => void createLinked(title)} onClose={() => setLinkDialog(null)} />
      {dialog === 'deleteForever' && (
        <DeleteNoteModal ids={[id]} onConfirm={() => void store.deleteForever(id)} onClose={() => setDialog(null)} />
      )}
      {failure && (
        <p role="status" className="border-b border-divider bg-warning/10 px-4 py-1 text-xs text-fg">
          {failure.reason === 'too_large' ? t('notes:editor.notBackedUpTooLarge') : t('notes:editor.notBackedUpFailed', { message: failure.message })}
        </p>
      )}
      {lockedAway ? (
        <ProtectedNoteGate
          key={removing ? 'remove' : 'unlock'}
          initialIntent={removing ? 'remove' : 'unlock'}
          onUnlock={() => {
            setRemoving(false)
            store.slots.protection.unlocked()
          }}
          onRemoveProtection={() => {
            setRemoving(false)
            store.slots.protection.unlocked()
            void store.setProtected(id, false)
          }}
          onCancel={removing ? () => setRemoving(false) : undefined}
        />
      ) : !known ? (
        <p className="p-6 text-sm text-fg-muted">{t('notes:editor.unknownType')}</p>
      ) : (
        <>
        {find.bar}
        <div ref={bodyArea} className="min-h-0 flex-1 overflow-y-auto" data-testid="editor-scroller">
          {(markdownKind || (kind === 'drawing' && !zen)) && !trashed && !readOnly && (
            <div ref={tagRow} className="sticky top-0 z-10 flex items-center gap-2 bg-surface-1 px-4">
              <TagInput
                ref={tagRef}
                tags={item.tags}
                counts={tagUse}
                onChange={(tags) => queue(() => store.slots.edits.handleTagsChange(id, tags))}
                onTabOut={() => void focusBody()}
              />
            </div>
          )}
          {readOnly && (
            <p data-testid="read-only-notice" className="px-4 py-2 text-xs text-fg-muted">
              {t('notes:editor.readOnlyToggle')} {t('notes:editor.menu')}
            </p>
          )}
          {position === 'top' && toolbar && (
            <div ref={topBar} className="sticky top-10 z-10 bg-surface-1 px-2">
              {toolbar}
            </div>
          )}
          {markdownKind && mode === 'formatted' && (
            <div className="pointer-events-none sticky top-10 z-10 flex h-0 items-start justify-end gap-2 px-4">
              {findPill && (
                <div className="pointer-events-auto pt-1" data-testid="find-pill">
                  <SlotButton icon={MagnifyingGlass} label={t('common:palette.commands.find')} shortcut={shortcutLabel('find')} onClick={find.toggleFind} />
                </div>
              )}
              <div className="pointer-events-auto pt-1" data-testid="connections-control">
                <ConnectionsControl store={store} id={id} barOpen={!!find.bar} area={bodyArea} />
              </div>
            </div>
          )}
          <div className="px-4 py-2">
            {kind === 'contact' ? (
              <ContactItem
                {...formWrites}
                draftHold={draftHold}
                onDraftName={setDraftName}
                onTitleChange={(text) => store.slots.edits.handleTitleChange(id, text).then(() => store.refresh())}
                stored={async () => (await getNote(id)) ?? item}
              />
            ) : kind === 'link' ? (
              <BookmarkItem {...formWrites} bookmarkKeys={bookmarkKeys} draftHold={draftHold} />
            ) : !markdownKind && isVaultType(item.type) ? (
              <VaultItem store={store} item={item} title={title} onTitleChange={saveTitle} draftHold={draftHold} />
            ) : kind === 'drawing' ? (
              <DrawingNote
                key={`${id}:${revision}`}
                note={item}
                readOnly={!editable}
                onBodyChange={(target, body) => {
                  const seq = draftSeq()
                  queue(async () => {
                    // A scene kept in the draft stash as the page went away is dropped once it is written.
                    if (await store.slots.edits.handleBodyChange(target, body)) dropOwnDraft(target, seq)
                    await store.refresh()
                  })
                }}
                sizeOf={(body) => pushSize({ ...item, body })}
                pictures={drawingPictures}
                flushRef={drawingFlush}
                openFullScreenRef={openFullScreen}
              />
            ) : !markdownKind ? (
              <div className="text-sm whitespace-pre-wrap">{item.body}</div>
            ) : mode === 'markdown' ? (
              <MarkdownSourceEditor
                key={`${id}:${revision}`}
                ref={sourceRef}
                noteId={id}
                value={editing.body}
                readOnly={!editable}
                onChange={onBody}
                onFindEngine={setSourceEngine}
              />
            ) : (
              <Editor
                key={`${id}:${revision}`}
                ref={richRef}
                noteId={id}
                title={item.title}
                value={editing.body}
                readOnly={!editable}
                sinkCheckedTasks={store.slots.sinkCheckedTasks()}
                links={links}
                onChange={onBody}
                onReady={setTiptap}
              />
            )}
          </div>
        </div>
        </>
      )}
      {position === 'bottom' && toolbar && <div className="border-t border-divider px-2">{toolbar}</div>}
      {markdownKind && !lockedAway && !zen && (
        <footer className="flex items-center justify-between gap-3 border-t border-divider px-4 py-1">
          <WordCount
            feed={editing.feed}
            sizeOf={(body) => pushSize({ ...item, body })}
            onSplit={typeOf(item) === 'note' && editable && item.pinProtected !== 1 ? () => void store.splitNote() : undefined}
          />
          {canToggle && (
            <button type="button" data-testid="mode-switch" className="text-xs text-fg-muted hover:text-fg" onClick={() => void toggleMode()}>
              {modeLabel(mode)}
            </button>
          )}
        </footer>
      )}
    </article>
  )
}

/** Below 560 px the header is compact: the share menu moves into the options menu. */
const COMPACT_BELOW = 560

function useCompactHeader(header: RefObject<HTMLElement | null>): boolean {
  const [compact, setCompact] = useState(false)
  useEffect(() => {
    const element = header.current
    if (!element || typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver(() => setCompact(element.offsetWidth > 0 && element.offsetWidth < COMPACT_BELOW))
    observer.observe(element)
    return () => observer.disconnect()
  }, [header])
  return compact
}
