// The page of the About window: the icon, the word mark, the version and four links. Escape
// and the close shortcut close this window only.
import { Leaf } from '@phosphor-icons/react'
import { useEffect } from 'react'
import { useTranslation } from 'react-i18next'
import { openExternal } from '@/lib/openExternal'
import { keySystem } from '@/lib/shortcutMatch'
import { APP_VERSION } from '@/lib/version'
import { getCurrentWindow } from '@/native/window'
import { pushEscape } from '@/ui/useEscapeToClose'
import { LEGAL_NOTICE, aboutLinks, siteName } from './aboutLinks'

export function AppIcon({ size = 44 }: { size?: number }) {
  return (
    <span className="flex size-[72px] items-center justify-center rounded-2xl bg-accent/12 text-accent" aria-hidden="true">
      <Leaf size={size} weight="duotone" />
    </span>
  )
}

export function Wordmark() {
  return <span className="text-2xl font-semibold tracking-tight text-fg">Marrowleaf</span>
}

function closeThisWindow(): void {
  void getCurrentWindow().close().catch((error: unknown) => console.error('[about] close failed', error))
}

export default function AboutWindow() {
  const { t } = useTranslation(['landing', 'common'])
  useEffect(() => {
    const dropEscape = pushEscape(closeThisWindow)
    const onKey = (e: KeyboardEvent) => {
      const mod = keySystem() === 'mac' ? e.metaKey : e.ctrlKey
      if (mod && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'w') {
        e.preventDefault()
        closeThisWindow()
      }
    }
    window.addEventListener('keydown', onKey)
    return () => {
      dropEscape()
      window.removeEventListener('keydown', onKey)
    }
  }, [])
  const buttons: [string, () => string][] = [
    [siteName(), aboutLinks.home],
    [t('landing:about.windowHelp'), aboutLinks.help],
    [t('common:updateToast.changelog'), aboutLinks.changelog],
    [t('landing:header.roadmap'), aboutLinks.roadmap],
  ]
  return (
    <main data-testid="about-window" className="flex min-h-screen select-none flex-col items-center justify-center gap-3 bg-[rgb(var(--ml-surface-0))] p-6 text-center text-fg">
      <AppIcon />
      <Wordmark />
      <p data-testid="about-version" className="select-text text-sm text-fg-muted">{t('landing:about.windowVersion', { version: APP_VERSION })}</p>
      <p className="text-xs text-fg-muted">{LEGAL_NOTICE}</p>
      <div className="mt-2 grid w-full max-w-[440px] grid-cols-2 gap-2">
        {buttons.map(([label, href]) => (
          <button
            key={label}
            type="button"
            className="w-full max-w-[210px] justify-self-center rounded-lg border border-divider bg-surface-1 px-3 py-1.5 text-sm hover:bg-fg/5"
            onClick={() => void openExternal(href())}
          >
            {label}
          </button>
        ))}
      </div>
    </main>
  )
}
