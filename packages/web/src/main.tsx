// The entry module: prepares the page, waits for the texts of the user's
// language and renders the root. The steps run in this order at load time.
import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import './index.css'
import '@/looks/theme.css'
// Boot step 1, the look (built as a script of its own, which the first frame waits for).
import '@/looks/firstLook'
import { App, screenLoaders } from '@/shell/App'
import { restoreAppZoom } from '@/looks/appZoom'
import { BootErrorBoundary } from '@/shell/BootErrorPage'
import { installPreloadErrorHandler, runTracked } from '@/lib/chunkLoad'
import { installSamples } from '@/onboarding/samples/installSamples'
import { SITE_ORIGIN, firstDemoVisit, isBetaHost, isDemo, resetDemoSession } from '@/lib/demo'
import { installExternalLinks } from '@/shell/externalLinks'
import { bootLanguage } from '@/i18n/i18n'
import { installChannel } from '@/lib/installChannel'
import { setSealingEnabled, sealingEnabled } from '@/store/localSeal'
import { prefetchStoredNotes } from '@/store/notesRepo'
import { dropBootRead } from '@/store/bootRead'
import { BOOT_KV_ROWS } from '@/store/bootRows'
import { captureStartupLink } from '@/lib/noteShortcut'
import { installBackHook, installStatusBarTap, refuseStrayFileDrops, restorePressesAfterDrags } from '@/lib/pageHooks'
import { redirectPhraseHash } from '@/security/phraseHandOff'
import { phraseStoredOnDevice } from '@/security/pinRecords'
import { applyPrivacy } from '@/shell/privacyScreen'
import { trimTrailingSlashes } from '@/shell/rootRoutes'
import { dropSignedOutDoors } from '@/security/staleUnlockRecords'
import { installTaskCheckListener } from '@/ui/taskConfetti'
import { setSettingsHooks } from '@/store/userSettings'
import { joinWriterGeneration } from '@/store/writerGeneration'

const env = import.meta.env ?? {}
const PRIVACY_URL: string = env.VITE_PRIVACY_URL || `${SITE_ORIGIN}/legal/privacy`
const TERMS_URL: string = env.VITE_TERMS_URL || `${SITE_ORIGIN}/legal/terms`

function boot(): boolean {
  void restoreAppZoom()
  installBackHook()
  refuseStrayFileDrops()
  installTaskCheckListener()
  installStatusBarTap()
  if (installChannel() !== 'linux') document.documentElement.dataset.lazyTiles = 'on'
  else restorePressesAfterDrags()
  const freshDemoSession = isDemo() && (resetDemoSession(), firstDemoVisit())
  installSamples({ demo: isDemo(), freshDemoSession })
  dropSignedOutDoors()
  if (!isDemo()) {
    joinWriterGeneration({
      seal: () => setSealingEnabled(true),
      sealing: sealingEnabled,
      reload: () => location.reload(),
    })
  }
  if (isDemo() || isBetaHost()) {
    const robots = document.createElement('meta')
    robots.name = 'robots'
    robots.content = 'noindex, nofollow'
    document.head.appendChild(robots)
  }
  if (redirectPhraseHash()) return false
  captureStartupLink()
  installPreloadErrorHandler()
  installExternalLinks()
  setSettingsHooks({ appLockChanged: applyPrivacy })
  const next: () => Promise<unknown> = phraseStoredOnDevice() ? screenLoaders.workspace : screenLoaders.onboarding
  // The workspace's first list waits on the stored rows more than on anything else: their read
  // starts now, behind only the few rows the sign-in reads first.
  if (phraseStoredOnDevice()) prefetchStoredNotes(BOOT_KV_ROWS)
  else dropBootRead()
  void runTracked(next).catch(() => {})
  const path = trimTrailingSlashes(location.pathname)
  if (path === '/privacy' || path === '/terms') {
    location.replace(path === '/privacy' ? PRIVACY_URL : TERMS_URL)
    return false
  }
  return true
}

if (boot()) {
  // The first render waits for the texts of the user's language (also after a failure: English stays).
  void bootLanguage.finally(() => {
    createRoot(document.getElementById('root')!, {
      // The boundary logs render failures itself; the defaults would log them again.
      onCaughtError: () => {},
    }).render(
      <StrictMode>
        <BootErrorBoundary>
          <App />
        </BootErrorBoundary>
      </StrictMode>,
    )
  })
}
