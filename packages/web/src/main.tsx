// The entry module: prepares the page, waits for the texts of the user's
// language and renders the root. The steps run in this order at load time.
import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import './index.css'
import './theme.css'
import { App, screenLoaders } from './App'
import { restoreAppZoom } from './appZoom'
import { BootErrorBoundary } from './BootErrorPage'
import { installPreloadErrorHandler, runTracked } from './chunkLoad'
import { SITE_ORIGIN, firstDemoVisit, isBetaHost, isDemo, resetDemoSession } from './demo'
import { installExternalLinks } from './externalLinks'
import { bootLanguage } from './i18n'
import { installChannel } from './installChannel'
import { setSealingEnabled, sealingEnabled } from './localSeal'
import { captureStartupLink } from './noteShortcut'
import { installBackHook, installStatusBarTap, refuseStrayFileDrops } from './pageHooks'
import { redirectPhraseHash } from './phraseHandOff'
import { phraseStoredOnDevice } from './pinRecords'
import { applyPrivacy } from './privacyScreen'
import { trimTrailingSlashes } from './rootRoutes'
import { dropSignedOutDoors } from './staleUnlockRecords'
import { applyStoredMode } from './theme'
import { installTaskCheckListener } from './ui/taskConfetti'
import { setSettingsHooks } from './userSettings'
import { joinWriterGeneration } from './writerGeneration'

const env = import.meta.env ?? {}
const PRIVACY_URL: string = env.VITE_PRIVACY_URL || `${SITE_ORIGIN}/legal/privacy`
const TERMS_URL: string = env.VITE_TERMS_URL || `${SITE_ORIGIN}/legal/terms`

function boot(): boolean {
  applyStoredMode()
  void restoreAppZoom()
  installBackHook()
  refuseStrayFileDrops()
  installTaskCheckListener()
  installStatusBarTap()
  if (installChannel() !== 'linux') document.documentElement.dataset.lazyTiles = 'on'
  if (isDemo()) {
    resetDemoSession()
    firstDemoVisit()
  }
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
  const next = phraseStoredOnDevice() ? screenLoaders.workspace : screenLoaders.onboarding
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
