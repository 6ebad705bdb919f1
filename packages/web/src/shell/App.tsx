// The root: which top-level screen the page shows. The developer catalogue, the
// About window's page and the burn-share reader stand on their own; everything
// else is the application inside the sign-in provider, where `AppRoot` picks the
// onboarding, the lock screen, the start screen, the device-limit dialog or the
// workspace (which the website's own host does not hold: it points to the
// application's host instead).
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { BootSpinner } from './BootSpinner'
import { demoKey, isDemo, isSiteHost } from '@/lib/demo'
import { applyAppTitle, applySiteTitle } from './documentTitle'
import { currentLanguage } from '@/i18n/i18n'
import { languageFromPath } from '@/i18n/languageTags'
import { MANUAL_LOCK_KEY, clearManualLock, clearUnlockStamps, initialLocked, startIdleLockTimer } from '@/security/idleLock'
import { setLanguageChoice } from '@/i18n/languages'
import { lazyPanel } from './lazyScreens'
import { isDesktop } from '@/native/bridge'
import { readPref } from '@/store/localPrefs'
import { BIO_KEYS, LOCAL_WRAP_KEYS, PHRASE_KEY, hasWrappedPhrase, phraseStoredOnDevice } from '@/security/pinRecords'
import { applyPrivacy } from './privacyScreen'
import { type AppScreen, appRootScreen, isOAuthReturn, isSignedIn, rootScreen } from './rootRoutes'
import { useSignInStatus } from './signInStatus'
import { SiteHostPage } from './SiteHostPage'
import { startTrayBridge } from './trayState'
import { UpdateNotices } from '@/shell/updates/UpdateNotices'
import { getSettings } from '@/store/userSettings'

const LOCK_RECORD_KEYS = [MANUAL_LOCK_KEY, LOCAL_WRAP_KEYS.wrapped, ...BIO_KEYS, PHRASE_KEY]

const PageArea = () => <div className="min-h-screen bg-[rgb(var(--ml-surface-0))]" />

export const screenLoaders = {
  catalog: () => import('@/catalogue/Catalog'),
  about: () => import('./AboutWindow'),
  burn: () => import('./BurnNote'),
  lockScreen: () => import('./LockScreen'),
  oauthFailed: () => import('./OAuthHydrateFailed'),
  onboarding: () => import('@/onboarding/Onboarding'),
  deviceLimit: () => import('./DeviceLimitModal'),
  workspace: () => import('./NotesView'),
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
const NotesView = lazyPanel(screenLoaders.workspace, screenFallback)

export function App() {
  const screen = rootScreen(location, isDemo(), isDesktop())
  if (screen === 'catalog') return <Catalog />
  if (screen === 'about') return <AboutWindow />
  if (screen === 'burn') return <BurnNote />
  return <AppRoot />
}

// What the page knew when it opened.
const openedWith = {
  languagePath: languageFromPath(),
  phraseStored: signedInExpected,
}

export function AppRoot() {
  const status = useSignInStatus()
  const { t, i18n } = useTranslation()
  const [languagePath, setLanguagePath] = useState(openedWith.languagePath)
  const [locked, setLocked] = useState(() => initialLocked(openedWith.phraseStored))
  const signedIn = isSignedIn(status)

  useEffect(() => {
    applyPrivacy(getSettings().appLockEnabled)
    void startTrayBridge()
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
  return (
    <>
      <UpdateNotices />
      <AppScreenView screen={screen} />
    </>
  )
}

function AppScreenView({ screen }: { screen: AppScreen }) {
  switch (screen) {
    case 'onboarding':
      return <Onboarding />
    case 'lockScreen':
      return <LockScreen />
    case 'oauthFailed':
      return <OAuthHydrateFailed />
    case 'spinner':
      return <BootSpinner />
    case 'deviceLimit':
      return <DeviceLimitModal />
    case 'workspace':
      return <NotesView />
    case 'siteHost':
      return <SiteHostPage />
  }
}
