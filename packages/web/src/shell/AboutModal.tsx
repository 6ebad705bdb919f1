// The About pane: what the application is, its version, where to follow and report, where the
// data lives; and a tab of review sites. Shown in the settings window or as a dialog of its own.
import { Heart } from '@phosphor-icons/react'
import type { ReactNode } from 'react'
import { Trans, useTranslation } from 'react-i18next'
import { formatDay } from '@/i18n/intlFormat'
import { outsideLinkProps } from '@/lib/openExternal'
import { APP_VERSION } from '@/lib/version'
import { usePaneTab } from '@/settings/paneTab'
import { HelpChips } from '@/ui/HelpChips'
import { Modal } from '@/ui/Modal'
import { SOCIAL_LINKS, SOURCE_REPO_URL, newBugUrl } from '@/ui/projectLinks'
import { SegmentedControl } from '@/ui/SegmentedControl'
import { LATEST_RELEASE, aboutLinks, ownServiceHost } from './aboutLinks'

export type AboutTab = 'about' | 'rating'

export interface ReviewSite {
  id: string
  name: string
  href: string
  /** Key of its short description in the landing texts' rate group. */
  descriptionKey: string
}

/** Review sites the rating tab offers: none unless the build names some. */
export const REVIEW_SITES: readonly ReviewSite[] = []

function Link({ href, children }: { href: string; children: ReactNode }) {
  return (
    <a href={href} {...outsideLinkProps(href)} className="text-accent hover:underline">
      {children}
    </a>
  )
}

function Block({ id, heading, children }: { id: string; heading: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-1.5">
      <h3 data-setting={id} className="text-sm font-semibold text-fg">{heading}</h3>
      <div className="text-sm text-fg-soft">{children}</div>
    </section>
  )
}

function AboutTabContent() {
  const { t } = useTranslation('landing')
  const own = ownServiceHost()
  return (
    <div className="flex flex-col gap-5">
      <p data-setting="about.about" className="text-sm text-fg-soft">
        <Trans t={t} i18nKey="about.intro" components={{ brand: <strong>Marrowleaf</strong> }} />
      </p>
      <a href={aboutLinks.changelog()} {...outsideLinkProps(aboutLinks.changelog())} data-setting="about.changelog" className="flex flex-col gap-1 rounded-xl border border-divider bg-surface-1 p-4 hover:border-accent/40">
        <span className="text-xs font-semibold uppercase tracking-wide text-accent">{t('about.whatsNew')}</span>
        <span className="text-xs text-fg-muted">v{LATEST_RELEASE.version} - {formatDay(LATEST_RELEASE.date, 'date')}</span>
        <span className="text-sm font-medium text-fg">{t(LATEST_RELEASE.titleKey)}</span>
        <span className="text-sm text-accent">{t('about.seeWhatsNew')}</span>
      </a>
      <div className="grid gap-5 sm:grid-cols-2">
        <Block id="about.version" heading={t('about.versionHeading')}>
          <span data-testid="about-pane-version" className="select-text">v{APP_VERSION}</span>
        </Block>
        <Block id="about.roadmap" heading={t('header.roadmap')}>
          <Link href={aboutLinks.roadmap()}>{t('header.roadmap')}</Link>
        </Block>
      </div>
      <Block id="about.openSource" heading={t('trust.openSourceHeading')}>
        <p><Link href={SOURCE_REPO_URL}>{t('trust.openSourceLink')}</Link></p>
        <p className="mt-1">{t('trust.openSourceBody')}</p>
      </Block>
      <Block id="about.feedback" heading={t('about.feedbackHeading')}>
        <p>{t('feedback.intro')}</p>
        <p className="mt-1 flex flex-wrap gap-3">
          <Link href={newBugUrl()}>{t('feedback.labelReportBug')}</Link>
          <Link href={SOURCE_REPO_URL}>{t('security:connectedAccounts.providers.github')}</Link>
        </p>
        <h4 className="mt-2 text-xs font-semibold text-fg">{t('feedback.followHeading')}</h4>
        <p className="mt-1 flex flex-wrap gap-3">
          {SOCIAL_LINKS.map((s) => <Link key={s.id} href={s.href}>{s.name}</Link>)}
        </p>
      </Block>
      <Block id="about.dataStorage" heading={t('trust.dataStorageHeading')}>
        <p data-testid="about-data-storage">
          {own ? t('trust.dataStorageOwn', { host: own }) : <Trans t={t} i18nKey="trust.dataStorageBody" components={{ flag: <span role="img" aria-hidden="true">🇨🇭</span> }} />}
        </p>
        <div className="mt-2"><HelpChips surface="about" /></div>
      </Block>
      <Block id="about.favicons" heading={t('trust.faviconsHeading')}>
        <p>{t('trust.faviconsBody1')}</p>
        <p className="mt-1">{t('trust.faviconsBody2')}</p>
      </Block>
      <Block id="about.legal" heading={t('about.legalHeading')}>
        <p className="flex flex-wrap gap-3">
          <Link href={aboutLinks.privacy()}>{t('about.privacyPolicy')}</Link>
          <Link href={aboutLinks.terms()}>{t('about.termsOfService')}</Link>
        </p>
        <p className="mt-1 text-xs text-fg-muted">Marrowleaf · {t('about.tagline')}</p>
      </Block>
    </div>
  )
}

function RatingTab() {
  const { t } = useTranslation('landing')
  return (
    <div data-setting="about.rating" className="flex flex-col gap-4 text-sm text-fg-soft">
      <p>{t('rate.intro')}</p>
      {REVIEW_SITES.length > 0 && (
        <ul className="grid gap-2 sm:grid-cols-2">
          {REVIEW_SITES.map((s) => (
            <li key={s.id} className="rounded-lg border border-divider p-3">
              <Link href={s.href}>{s.name}</Link>
              <p className="text-xs text-fg-muted">{t(s.descriptionKey)}</p>
            </li>
          ))}
        </ul>
      )}
      <p className="flex items-center gap-1.5">
        {t('rate.outro')} <Heart aria-hidden="true" size={14} weight="fill" className="text-accent" />
      </p>
    </div>
  )
}

export function AboutModal({ onClose, initialTab, embedded }: { onClose(): void; initialTab?: AboutTab; embedded?: boolean }) {
  const { t } = useTranslation(['landing', 'notes'])
  const [tab, setTab] = usePaneTab<AboutTab>('about', initialTab ?? 'about')
  return (
    <Modal onClose={onClose} title={t('notes:settings.aboutLabel')} header={embedded ? 'none' : 'bar'} embedded={embedded} width="lg">
      <div className={`flex flex-col gap-4 ${embedded ? '' : 'p-5'}`} data-about-tab={tab}>
        <SegmentedControl
          value={tab}
          onChange={setTab}
          label={t('notes:settings.aboutLabel')}
          options={[
            { value: 'about' as const, label: t('landing:about.tabs.about') },
            { value: 'rating' as const, label: t('landing:about.tabs.rating') },
          ]}
        />
        {tab === 'about' ? <AboutTabContent /> : <RatingTab />}
      </div>
    </Modal>
  )
}
