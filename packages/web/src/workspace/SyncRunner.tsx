// The sync runner mounted in the workspace: it fills the store's sync and blob slots (re-reading
// the notes, asking for runs, the start-up's first run, blobs of rows deleted for good), keeps
// the timed and page triggers while mounted, and shows the conflict, held-deletion,
// fresh-vault and session-expired dialogs.
import { Vault } from '@phosphor-icons/react'
import i18next from 'i18next'
import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react'
import { useTranslation } from 'react-i18next'
import { useAuth } from '@/account/authState'
import { itemTitle } from '@/ui/notesViewUtils'
import { listNotes } from '@/store/notesRepo'
import { Button } from '@/ui/Button'
import { Modal, ModalActions, ModalBody } from '@/ui/Modal'
import { noticesOf } from '@/workspace/frameNotices'
import { useWorkspace } from '@/workspace/workspaceContext'
import { type WorkspaceStore, useWorkspaceState } from '@/workspace/workspaceStore'
import { ConflictModal } from '@/sync/ConflictModal'
import { MassDeleteModal } from '@/sync/MassDeleteModal'
import { SessionExpiredModal } from '@/sync/SessionExpiredModal'
import { createEditSync } from '@/sync/editSync'
import { restartVersionSession, versionHash } from '@/sync/noteVersions'
import { createSyncRunner, createSyncSchedule, publishRunnerNotices, type RunnerAccount } from '@/sync/syncRunner'
import { verifySession } from '@/sync/verifySession'
import { blobRefusalText, createWorkspaceStores } from '@/sync/workspaceStores'
import { fetchQuota } from '@/account/devices'
import { setImageUploadContext } from '@/media/EncryptedImage'
import { pictureSettings, pictureSettingsOf, setPictureSettings } from '@/store/imageProcessing'
import { getSettings, subscribeSettings } from '@/store/userSettings'

/** The runner, its save timer and the edit hook of one workspace store. */
export function useSyncRunner(store: WorkspaceStore) {
  const { auth, supabase, forceSignOut } = useAuth()
  const latest = useRef({ auth, supabase, forceSignOut })
  latest.current = { auth, supabase, forceSignOut }
  const parts = useMemo(() => {
    const account = (): RunnerAccount | null => {
      const { auth: a, supabase: client } = latest.current
      if (a.status !== 'authenticated' || !client) return null
      return { client, pubkey: a.pubkey, contentKey: a.encryptionKey, deviceId: a.deviceId, method: a.method }
    }
    const openNote = () => {
      const id = store.getState().selectedId
      const item = id ? store.getState().items.find((n) => n.id === id) : undefined
      if (!item) return null
      return { id: item.id, body: item.body, busy: editSync.pendingBody(item.id) !== undefined, follows: store.slots.editor.followsStoredBody?.(item.id) ?? false }
    }
    const first = account()
    // Every refused version says the same: the workspace tells it once.
    let versionsRefusalTold = false
    const stores = first
      ? createWorkspaceStores(first, {
          onBackgroundError: (notice) => {
            if (notice.refusal === 'quota') noticesOf(store).setQuotaExceeded(true)
            store.slots.toast(blobRefusalText(notice))
          },
          onVersionsRefused: () => {
            if (versionsRefusalTold) return
            versionsRefusalTold = true
            store.slots.toast(i18next.t('notes:toast.versionsRefused'))
          },
        })
      : null
    const runner = createSyncRunner({
      account,
      forceSignOut: (reason) => latest.current.forceSignOut(reason),
      refresh: () => store.refresh(),
      flushEditor: () => store.slots.editor.flush(),
      openNote,
      keptBoth: (noteId, copy) => editSync.keepInCopy(noteId, copy),
      remountEditor: () => {
        const id = store.getState().selectedId
        if (id) store.slots.editor.dropCachedBody(id)
      },
      toast: (text) => store.slots.toast(text),
      requestSync: () => schedule.scheduleSync(),
      beforeRun: stores?.beforeRun,
      afterRun: stores?.afterRun,
      verifySession: async () => {
        const acct = account()
        return acct ? verifySession(acct.client, acct.pubkey) : 'unverifiable'
      },
    })
    const schedule = createSyncSchedule(() => runner.runSync())
    const editSync = createEditSync({
      scheduleSync: schedule.scheduleSync,
      listedBody: (id) => store.getState().items.find((n) => n.id === id)?.body,
      keepStaleEditorText: (note, text) => runner.keepStaleEditorText(note, text),
      afterSave: stores?.afterSave,
      patchListed: (id, change) => store.patchItem(id, change),
      history: { contentHash: versionHash, restartVersionSession },
    })
    return { runner, schedule, editSync, stores }
  }, [store])
  return parts
}

/** Keeps the picture pipeline on the three picture settings, told whenever one of them changes. */
function followPictureSettings(): () => void {
  const apply = () => {
    const next = pictureSettingsOf(getSettings())
    const now = pictureSettings()
    if (next.spaceSaver !== now.spaceSaver || next.stripMetadata !== now.stripMetadata || next.contactCeiling !== now.contactCeiling) setPictureSettings(next)
  }
  apply()
  return subscribeSettings(apply)
}

/** The runner of the workspace around it (the frame's store context). */
export function WorkspaceSyncRunner() {
  return <SyncRunner store={useWorkspace()} />
}

export function SyncRunner({ store }: { store: WorkspaceStore }) {
  const { t } = useTranslation('notes')
  const { auth, signOut } = useAuth()
  const { runner, schedule, stores, editSync } = useSyncRunner(store)
  const state = useSyncExternalStore(runner.subscribe, runner.state, runner.state)
  // The workspace's drawing too: an open conflict hides its note's text once the note locks.
  useWorkspaceState(store)
  const signedIn = auth.status === 'authenticated'

  // Children's effects run before the frame's: the slot is filled before the store's
  // start-up asks it for the first run.
  useEffect(() => {
    if (!signedIn) return
    const previous = { sync: store.slots.sync, blobs: store.slots.blobs, edits: store.slots.edits }
    store.slots.sync = { refresh: listNotes, requestSync: () => void runner.runSync(), runSync: () => runner.runSync() }
    if (stores) store.slots.blobs = stores.blobSlot
    const stopPictureSettings = followPictureSettings()
    // New pictures go to this account's store; its quota is read afresh for each.
    const images = stores?.stores.images
    if (images)
      setImageUploadContext({
        getQuota: async () => {
          const q = await fetchQuota(images.client, images.pubkey)
          return { usedBytes: q.totalBytes + q.imageBytes, maxBytes: q.maxTotalBytes }
        },
        imageStore: images,
        onQuotaExceeded: () => noticesOf(store).setQuotaExceeded(true),
        onError: (message) => store.slots.toast(message),
        onNotice: (message) => store.slots.toast(message),
      })
    store.slots.edits = editSync
    const stop = runner.startTriggers()
    const stopUploads = stores?.start()
    // The frame's push-error and storage banners follow the runner.
    const stopNotices = publishRunnerNotices(runner, noticesOf(store))
    return () => {
      stop()
      stopUploads?.()
      stopNotices()
      schedule.cancel()
      if (images) setImageUploadContext(null)
      stopPictureSettings()
      store.slots.sync = previous.sync
      store.slots.blobs = previous.blobs
      store.slots.edits = previous.edits
    }
  }, [store, runner, schedule, stores, editSync, signedIn])

  if (!signedIn) return null
  const conflict = state.conflicts[0]
  const conflictLocked = !!conflict && store.slots.isLockedAway({ ...conflict.localNote, pinProtected: conflict.localNote.pinProtected === 1 || conflict.serverPinProtected ? 1 : 0 })
  return (
    <>
      {conflict && (
        <ConflictModal
          key={conflict.noteId}
          conflict={conflict}
          displayTitle={itemTitle(conflict.localNote, conflictLocked)}
          lockedAway={conflictLocked}
          onResolve={(choice) => runner.resolveConflict(conflict, choice)}
        />
      )}
      {!conflict && (
        <MassDeleteModal
          pubkey={auth.pubkey}
          onAnswered={() => {
            void store.refresh()
            void runner.runSync()
          }}
        />
      )}
      {state.sessionExpired && <SessionExpiredModal onSignInAgain={() => void signOut()} />}
      {state.freshVaultNotice && (
        <Modal title={t('freshVault.title')} icon={Vault} onClose={runner.dismissFreshVault}>
          <ModalBody>
            <p className="text-sm text-fg">{t('freshVault.body')}</p>
          </ModalBody>
          <ModalActions>
            <Button variant="primary" onClick={runner.dismissFreshVault}>
              {t('freshVault.confirm')}
            </Button>
          </ModalActions>
        </Modal>
      )}
    </>
  )
}
