// The root: which top-level screen the page shows. The developer catalogue, the
// About window's page and the burn-share reader stand on their own; everything
// else is the application inside the sign-in provider, where `AppRoot` picks the
// onboarding, the lock screen, the start screen, the device-limit dialog or the
// workspace (which the website's own host does not hold: it points to the
// application's host instead).
import { type ComponentType, type ReactNode, Suspense, lazy, useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { AccountSwitchDialog } from '@/account/AccountSwitchDialog'
import { AuthProvider } from '@/account/AuthProvider'
import { deriveAccountKeys, validPhrase } from '@/account/accountKeys'
import { isSignedInState, useAuth } from '@/account/authState'
import { ownership } from '@/account/localOwner'
import { isTrustedDevice } from '@/account/sessionStore'
import { BootSpinner } from '@/ui/BootSpinner'
import { demoKey, isDemo, isSiteHost } from '@/lib/demo'
import { applyAppTitle, applySiteTitle } from './documentTitle'
import { currentLanguage } from '@/i18n/i18n'
import { languageFromPath } from '@/i18n/languageTags'
import {
  APP_UNLOCKED_AT_KEY,
  MANUAL_LOCK_KEY,
  clearManualLock,
  canLock,
  clearUnlockStamps,
  initialLocked,
  startIdleLockTimer,
} from '@/security/idleLock'
import { setLanguageChoice } from '@/i18n/languages'
import { lazyModal, lazyPanel, rememberLoad } from './lazyScreens'
import { isDesktop } from '@/native/bridge'
import type { WorkspaceStore } from '@/workspace/workspaceStore'
import { readPref } from '@/lib/localPrefs'
import {
  BIO_KEYS,
  LOCAL_WRAP_KEYS,
  PHRASE_KEY,
  hasWrappedPhrase,
  persistPhrase,
  phraseStoredOnDevice,
  restoreSessionPhrase,
} from '@/security/pinRecords'
import { isPlainStoredPhrase, storedPhrase } from '@/account/phraseAtRest'
import { setSecurityHost } from '@/security/securityHost'
import { takePhraseFromHash } from '@/security/phraseHandOff'
import { BLOCK_CAPTURE_KEY, applyPrivacy, canBlockCapture, setBlockCapture } from './privacyScreen'
import { type PhraseUnlockHost, type UnlockSignIn, signInAndUnlock, unlockWithPhrase } from './phraseUnlock'
import { type AppScreen, appRootScreen, isOAuthReturn, isSignedIn, rootScreen } from './rootRoutes'
import { SiteHostPage } from './SiteHostPage'
import { startTrayBridge } from '@/lib/trayState'
import { startNativeMenuTexts } from './nativeMenu'
import { startNativeTheme } from './nativeTheme'
import { UpdateNotices } from '@/shell/updates/UpdateNotices'
import type { UserSettings } from '@/store/userSettingsShape'
import { getSettings, saveSettings, updateSettings } from '@/store/userSettings'
// The settings sync hands the sign-out its flush when it loads: loaded with the app, a sign-out
// before the workspace ever opened still sends the changed settings first.
import '@/sync/settingsSync'

const LOCK_RECORD_KEYS = [MANUAL_LOCK_KEY, LOCAL_WRAP_KEYS.wrapped, ...BIO_KEYS, PHRASE_KEY]

// The security dialog reaches the capture block and the phrase at rest through these.
setSecurityHost({
  canBlockCapture,
  captureBlocked: () => readPref(BLOCK_CAPTURE_KEY) === '1',
  setCaptureBlocked: setBlockCapture,
  isPlainStoredPhrase,
})

const PageArea = () => <div className="min-h-screen bg-[rgb(var(--ml-surface-0))]" />

// Remembering: a screen whose module the boot fetched ahead renders without suspending.
export const screenLoaders = {
  catalog: rememberLoad(() => import('@/catalogue/Catalog')),
  about: rememberLoad(() => import('./AboutWindow')),
  burn: rememberLoad(() => import('./BurnNote')),
  lockScreen: rememberLoad(() => import('./LockScreen')),
  oauthFailed: rememberLoad(() => import('@/account/OAuthHydrateFailed')),
  onboarding: rememberLoad(() => import('@/onboarding/Onboarding')),
  deviceLimit: rememberLoad(() => import('@/account/DeviceLimitModal')),
  workspace: rememberLoad(() => import('@/frame/NotesView')),
}

const Catalog = lazyPanel(screenLoaders.catalog, <PageArea />)
const AboutWindow = lazyPanel(screenLoaders.about, <PageArea />)
const BurnNote = lazyPanel(screenLoaders.burn, <BootSpinner />)

// The fallback while a screen arrives: the spinner when the user is expected to
// be signed in, else an empty area of the page's colour.
const signedInExpected = phraseStoredOnDevice()
const screenFallback = signedInExpected ? <BootSpinner /> : <PageArea />
const LockScreen = lazyPanel(screenLoaders.lockScreen, screenFallback)
const OAuthHydrateFailed = lazyPanel(screenLoaders.oauthFailed, screenFallback)
const Onboarding = lazyPanel(screenLoaders.onboarding, screenFallback)
const DeviceLimitModal = lazyPanel(screenLoaders.deviceLimit, screenFallback)
const NotesView = lazyPanel<{ settingsHost?: ComponentType<{ store: WorkspaceStore }> }>(screenLoaders.workspace, screenFallback)
const LazySettingsHost = lazy(() => import('./settingsPanes'))
/** The workspace's settings window; its code arrives apart from the workspace's. */
function WorkspaceSettings({ store }: { store: WorkspaceStore }) {
  return (
    <Suspense fallback={null}>
      <LazySettingsHost store={store} />
    </Suspense>
  )
}
const PhraseHandOffPrompt = lazyModal(() => import('@/onboarding/PhraseHandOffPrompt'))

export function App() {
  const screen = rootScreen(location, isDemo(), isDesktop())
  if (screen === 'catalog') return <Catalog />
  if (screen === 'about') return <AboutWindow />
  if (screen === 'burn') return <BurnNote />
  return (
    <AuthProvider>
      <AppRoot />
    </AuthProvider>
  )
}

// What the page knew when it opened. A hand-off phrase leaves the address first of all.
const openedWith = {
  handedOverPhrase: takePhraseFromHash(),
  languagePath: languageFromPath(),
  phraseStored: signedInExpected,
}

function refreshUnlockStamp(): void {
  try {
    sessionStorage.setItem(demoKey(APP_UNLOCKED_AT_KEY), String(Date.now()))
  } catch {
    /* storage refused: the unlock lasts for this page */
  }
}

/** The recovery variant of the phrase unlock: the PIN credential goes, the phrase stays reachable. */
async function removePinCredential(phrase: string): Promise<void> {
  const prepared = await persistPhrase(getSettings(), phrase)
  if (!prepared) return
  try {
    saveSettings(prepared.settings)
  } catch {
    await restoreSessionPhrase(phrase, prepared)
  }
}

/** Without a kept phrase, a phrase unlocks when this device's data is its account's. */
async function ownsLocalData(typed: string): Promise<boolean> {
  const phrase = validPhrase(typed)
  if (!phrase) return false
  const keys = await deriveAccountKeys(phrase)
  return (await ownership(keys.pubkey, keys.localDataKey)) === 'own'
}

export function AppRoot() {
  const authContext = useAuth()
  const { auth, accountSwitch } = authContext
  const status = auth.status
  const { t, i18n } = useTranslation()
  const [languagePath, setLanguagePath] = useState(openedWith.languagePath)
  const [locked, setLocked] = useState(() => initialLocked(openedWith.phraseStored))
  const [unlockSignIn, setUnlockSignIn] = useState<UnlockSignIn>({ state: 'idle' })
  const [handedOverPhrase, setHandedOverPhrase] = useState(openedWith.handedOverPhrase)
  const signedIn = isSignedIn(status)
  const latestAuth = useRef(authContext)
  latestAuth.current = authContext
  const lastUnlock = useRef<{ phrase: string; recover: boolean } | null>(null)

  const unlockHost = useMemo<PhraseUnlockHost>(
    () => ({
      signedInPhrase: () => {
        const a = latestAuth.current.auth
        return isSignedInState(a) ? a.phrase : null
      },
      storedPhrase,
      ownsLocalData,
      unlockLocally: (phrase) => latestAuth.current.unlockLocally(phrase),
      signIn: (phrase) => latestAuth.current.signInWithPhrase(phrase, isTrustedDevice(), false),
      refreshUnlockStamp,
      removePinCredential,
      setSignIn: setUnlockSignIn,
      unlock: () => setLocked(false),
    }),
    [],
  )
  const onUnlock = (phrase: string, recover: boolean) => {
    lastUnlock.current = { phrase, recover }
    return unlockWithPhrase(phrase, recover, unlockHost)
  }
  const onRetrySignIn = () => {
    const last = lastUnlock.current
    if (last) void signInAndUnlock(last.phrase, last.recover, unlockHost)
  }
  // The lock screen's PIN entry: a wrap upgraded to more iterations is kept; a verified PIN unlocks.
  const onPinRewrapped = (fields: Partial<UserSettings>) => void updateSettings((s) => ({ ...s, ...fields }))
  // A PIN verified while the sign-in still loads unlocks once it has signed in, instead of being
  // dropped without a word while the lock screen stays.
  const pinVerifiedEarly = useRef(false)
  const onPinVerified = () => {
    if (!isSignedInState(latestAuth.current.auth)) {
      pinVerifiedEarly.current = latestAuth.current.auth.status === 'loading'
      return
    }
    refreshUnlockStamp()
    setLocked(false)
  }
  useEffect(() => {
    if (!pinVerifiedEarly.current || status === 'loading') return
    pinVerifiedEarly.current = false
    if (!signedIn) return
    refreshUnlockStamp()
    setLocked(false)
  }, [status, signedIn])

  useEffect(() => {
    applyPrivacy(getSettings().appLockEnabled)
    void startTrayBridge()
    startNativeMenuTexts()
    startNativeTheme()
  }, [])

  // A hand-off link opened in this page's own tab changes only the fragment: no new page
  // load takes it out of the address, so the change does.
  useEffect(() => {
    const onHash = () => {
      const phrase = takePhraseFromHash()
      if (phrase) setHandedOverPhrase(phrase)
    }
    window.addEventListener('hashchange', onHash)
    return () => window.removeEventListener('hashchange', onHash)
  }, [])

  // Signing in on a language page keeps that language and leaves the page.
  useEffect(() => {
    if (!languagePath || !signedIn || openedWith.phraseStored) return
    void setLanguageChoice(languagePath)
    history.replaceState(history.state, '', '/')
    setLanguagePath(null)
  }, [languagePath, signedIn])

  useEffect(() => {
    if (!signedIn || locked) return
    return startIdleLockTimer(() => setLocked(true))
  }, [signedIn, locked])

  // Nothing to unlock with: a signed-out device without a wrapped phrase.
  useEffect(() => {
    if (locked && status === 'onboarding' && !hasWrappedPhrase()) setLocked(false)
  }, [locked, status])

  // Another tab changed the lock records.
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key !== null && !LOCK_RECORD_KEYS.some((k) => e.key!.startsWith(k))) return
      // "Lock app" in another tab locks this one too.
      if (e.key === demoKey(MANUAL_LOCK_KEY) && e.newValue === '1' && canLock()) {
        setLocked(true)
        return
      }
      const onboardingWithoutWrap = status === 'onboarding' && !hasWrappedPhrase()
      const held =
        readPref(demoKey(MANUAL_LOCK_KEY)) === '1' || (getSettings().appLockEnabled && hasWrappedPhrase())
      if (onboardingWithoutWrap || (phraseStoredOnDevice() && !held)) setLocked(false)
    }
    window.addEventListener('storage', onStorage)
    return () => window.removeEventListener('storage', onStorage)
  }, [status])

  const firstLockState = useRef(true)
  useEffect(() => {
    if (firstLockState.current) {
      firstLockState.current = false
      if (!locked) return
    }
    if (locked) clearUnlockStamps()
    else clearManualLock()
  }, [locked])

  useEffect(() => {
    if (languagePath || !signedIn) applySiteTitle(t, currentLanguage())
    else applyAppTitle()
  }, [languagePath, signedIn, t, i18n.resolvedLanguage])

  const screen = appRootScreen({
    languagePath,
    locked,
    status,
    phraseStored: openedWith.phraseStored,
    native: isDesktop(),
    oauthReturn: isOAuthReturn(location),
    demo: isDemo(),
    siteHost: isSiteHost(),
  })
  const lockScreen = (
    <LockScreen
      onUnlock={onUnlock}
      signIn={unlockSignIn}
      onRetry={onRetrySignIn}
      onPinRewrapped={onPinRewrapped}
      onPinVerified={onPinVerified}
    />
  )
  return (
    <>
      <UpdateNotices />
      <AppScreenView screen={screen} lockScreen={lockScreen} />
      {screen === 'onboarding' && handedOverPhrase && (
        <PhraseHandOffPrompt phrase={handedOverPhrase} onClose={() => setHandedOverPhrase(null)} />
      )}
      {accountSwitch && <AccountSwitchDialog onConfirm={accountSwitch.confirm} onCancel={accountSwitch.decline} />}
    </>
  )
}

function AppScreenView({ screen, lockScreen }: { screen: AppScreen; lockScreen: ReactNode }) {
  switch (screen) {
    case 'onboarding':
      return <Onboarding />
    case 'lockScreen':
      return lockScreen
    case 'oauthFailed':
      return <OAuthHydrateFailed />
    case 'spinner':
      return <BootSpinner />
    case 'deviceLimit':
      return <DeviceLimitModal />
    case 'workspace':
      return <NotesView settingsHost={WorkspaceSettings} />
    case 'siteHost':
      return <SiteHostPage />
  }
}
