// The workspace of a signed-in account: the store, the controllers that live as long as it, and
// the frame with its regions. Each region's pane is wired in below, in `Workspace`.
import { type ComponentType, type ReactNode, useCallback, useEffect, useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { isSignedInState, useAuth } from '@/account/authState'
import { lockNow } from '@/security/idleLock'
import { hasPin } from '@/security/pinVerifier'
import { SecurityModal } from '@/security/SecurityModal'
import { useDeviceCheck } from '@/account/deviceCheck'
import { PhraseOnceNotice } from '@/account/PhraseOnceNotice'
import { getSettings } from '@/store/userSettings'
import { probeBlobSizes } from '@/sync/blobSizes'
import { SyncStatusButton } from '@/sync/SyncStatusButton'
import { useSyncRunState } from '@/sync/syncStatus'
import { WorkspaceSyncRunner } from '@/workspace/SyncRunner'
import { Button } from '@/ui/Button'
import { SidebarRegion } from '@/lists/SidebarRegion'
import { ListRegion } from '@/lists/TypedLists'
import { VIEW_ROWS, startViewOf } from '@/lists/toolbarSettingsTab'
import { EditorPane } from '@/items/EditorPaneSeam'
import { StorageUsageContext, createStorageUsage, serviceUsageSource, type StorageUsageTracker } from '@/workspace/storageUsage'
import { TabStrip } from './TabStrip'
import { TabsContext, createTabs } from '@/workspace/tabsController'
import { useHistoryButtons } from './workspaceKeys'
import { useWorkspaceLifecycle } from './useWorkspaceLifecycle'
import { type FrameToast, WorkspaceFrame, useChunkOfflineToast } from './WorkspaceFrame'
import { useWorkspace } from '@/workspace/workspaceContext'
import { type View, type WorkspaceSlots, type WorkspaceStore, createWorkspaceStore, useWorkspaceState } from '@/workspace/workspaceStore'
import { createProtectedAccess } from '@/workspace/protectedAccess'
import { UnlockPromptHost } from './UnlockPromptHost'

const PLAIN_TOAST_MS = 3_000

export interface WorkspaceProps {
  /** Slots the account fills (the sync runner, …); the rest keep their plain defaults. */
  slots?: Partial<WorkspaceSlots>
  startView: View
  usage: StorageUsageTracker | null
  banner?: ReactNode
  footerEnd?: ReactNode
  settingsHost?: ComponentType<{ store: WorkspaceStore }>
}

/** The store, its lifetime and the frame; mounted once per signed-in account. */
export function Workspace(props: WorkspaceProps) {
  const { t } = useTranslation('shell')
  const [toast, setToast] = useState<FrameToast | null>(null)
  const showToast = useCallback((text: string, action?: { label: string; run: () => void; ms: number }) => {
    setToast({ text, ms: action?.ms ?? PLAIN_TOAST_MS, ...(action ? { action: { label: action.label, run: action.run } } : {}) })
  }, [])
  const usage = props.usage
  const [{ store, tabs, access }] = useState(() => {
    const tabs = createTabs()
    const access = createProtectedAccess({
      minutes: () => getSettings().pinTimeoutMinutes,
      openItem: () => {
        const { selectedId, items } = store.getState()
        return items.find((n) => n.id === selectedId) ?? null
      },
      flush: () => store.slots.editor.flush(),
      changed: () => store.relock(),
    })
    const store = createWorkspaceStore(
      {
        toast: showToast,
        refreshUsage: () => void usage?.refresh(),
        tabs: tabs.slot,
        isLockedAway: access.isLockedAway,
        protection: { ask: access.ask, unlocked: access.unlocked, keepOpen: access.keepOpen, forget: access.forget },
        ...props.slots,
      },
      { view: props.startView },
    )
    return { store, tabs, access }
  })
  useEffect(() => tabs.attach(store), [tabs, store])
  useEffect(() => access.start(), [access])
  useHistoryButtons(tabs)
  useWorkspaceLifecycle(store, props.usage, () => showToast(t('shortcut.notFound')))
  useChunkOfflineToast(showToast)
  return (
    <StorageUsageContext.Provider value={props.usage}>
      <WorkspaceFrame
        store={store}
        sidebar={<SidebarRegion store={store} />}
        list={<ListRegion store={store} />}
        editor={
          <TabsContext.Provider value={tabs}>
            <TabStrip store={store} tabs={tabs} />
            <EditorPane store={store} />
          </TabsContext.Provider>
        }
        tabs={tabs}
        banner={props.banner}
        footerEnd={props.footerEnd}
        settingsHost={props.settingsHost}
        toast={toast}
        onToastDone={() => setToast(null)}
      />
      <UnlockPromptHost access={access} />
    </StorageUsageContext.Provider>
  )
}

/** The footer's account entries: the sync status, the notes on this device, the sign-out. */
function AccountFooter({ settingsShown }: { settingsShown: boolean }) {
  const { t } = useTranslation('shell')
  const { t: tn } = useTranslation('notes')
  const { auth, signOut } = useAuth()
  const store = useWorkspace()
  const [busy, setBusy] = useState(false)
  // With the settings window, Security opens it at its section; without, the dialog of its own.
  const [securityDialog, setSecurityDialog] = useState(false)
  const setSecurity = (open: boolean) => {
    if (!open) return setSecurityDialog(false)
    if (settingsShown) store.openSettings({ section: 'security' })
    else setSecurityDialog(true)
  }
  const security = securityDialog
  const run = useSyncRunState()
  // A PIN set in the settings window shows here once the window closes (a change of the store).
  useWorkspaceState(store)
  const pin = hasPin()
  return (
    <>
      <SyncStatusButton ready run={run} />
      <LocalNoteCount />
      <Button size="sm" data-testid="footer-security" onClick={() => setSecurity(true)}>
        {tn('settings.securityLabel')}
      </Button>
      <Button
        size="sm"
        data-testid="footer-lock"
        title={pin ? undefined : tn('footer.lockAppSetUp')}
        onClick={() => {
          if (!lockNow()) setSecurity(true)
        }}
      >
        {pin ? tn('footer.lockApp') : tn('footer.lockAppSetUp')}
      </Button>
      <Button
        size="sm"
        disabled={busy}
        onClick={() => {
          setBusy(true)
          void signOut().finally(() => setBusy(false))
        }}
      >
        {t('workspace.signOut')}
      </Button>
      {security && (
        <SecurityModal phrase={isSignedInState(auth) ? auth.phrase : null} onClose={() => setSecurity(false)} />
      )}
    </>
  )
}

/** The workspace while the sign-in state is "authenticated"; nothing otherwise. */
export default function NotesView({ settingsHost }: { settingsHost?: ComponentType<{ store: WorkspaceStore }> } = {}) {
  const { auth } = useAuth()
  if (auth.status !== 'authenticated') return null
  return <SignedIn key={auth.pubkey} pubkey={auth.pubkey} settingsHost={settingsHost} />
}

function SignedIn({ pubkey, settingsHost }: { pubkey: string; settingsHost?: ComponentType<{ store: WorkspaceStore }> }) {
  const { auth, supabase } = useAuth()
  // Protecting an item without a PIN opens the security settings at the PIN tab.
  const [protectAsked, setProtectAsked] = useState(false)
  useDeviceCheck()
  const usage = useMemo(() => (supabase ? createStorageUsage(serviceUsageSource(supabase, pubkey)) : null), [supabase, pubkey])
  const [startView] = useState(() => {
    const settings = getSettings()
    const view = startViewOf(settings.startView, settings.hiddenViews)
    return VIEW_ROWS.find((r) => r.view === view)?.view ?? 'home'
  })
  const slots = useMemo(
    () => ({
      openSecurity: () => setProtectAsked(true),
      ...(supabase ? { probeBlobSizes: (ids: string[]) => probeBlobSizes(supabase, pubkey, ids) } : {}),
    }),
    [supabase, pubkey],
  )
  return (
    <>
    {protectAsked && (
      <SecurityModal phrase={isSignedInState(auth) ? auth.phrase : null} reason="protect" onClose={() => setProtectAsked(false)} />
    )}
    <Workspace
      slots={slots}
      startView={startView}
      usage={usage}
      banner={
        <>
          <PhraseOnceNotice />
          <WorkspaceSyncRunner />
        </>
      }
      footerEnd={<AccountFooter settingsShown={!!settingsHost} />}
      settingsHost={settingsHost}
    />
    </>
  )
}

/**
 * How many notes this device holds: every live row. While the cold open has read only the first
 * screen's rows, the plain members of every row count; until those are read (and before the
 * first read), no count shows.
 */
export function LocalNoteCount() {
  const { t } = useTranslation('shell')
  const store = useWorkspace()
  const { items, partialItems, plainItems, localReadDone } = useWorkspaceState(store)
  const count = !localReadDone ? undefined : !partialItems ? items.length : plainItems?.length
  if (count === undefined) return null
  return <span data-testid="local-notes" className="text-xs opacity-70">{t('workspace.localNotes', { count })}</span>
}
