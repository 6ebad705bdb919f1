// "Send feedback": report a bug (version filled in), the repository, and where to follow along.
import {
  Bug, ChatCircleDots, DiscordLogo, GithubLogo, type Icon, MastodonLogo, RedditLogo, YoutubeLogo, Butterfly,
} from '@phosphor-icons/react'
import { Trans, useTranslation } from 'react-i18next'
import { outsideLinkProps } from '@/lib/openExternal'
import { LinksList, LinksModal } from './LinksModal'
import { SECURITY_CONTACT_URL, SOCIAL_LINKS, SOURCE_REPO_URL, newBugUrl } from './projectLinks'

const SOCIAL_ICONS: Record<string, Icon> = {
  mastodon: MastodonLogo,
  bluesky: Butterfly,
  reddit: RedditLogo,
  youtube: YoutubeLogo,
  discord: DiscordLogo,
}

export function FeedbackModal({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation('landing')
  const social = SOCIAL_LINKS.map((s) => ({ href: s.href, label: s.name, icon: SOCIAL_ICONS[s.id] ?? ChatCircleDots }))
  return (
    <LinksModal
      onClose={onClose}
      title={t('feedback.title')}
      icon={ChatCircleDots}
      intro={t('feedback.intro')}
      links={[
        { href: newBugUrl(), label: t('feedback.labelReportBug'), description: t('feedback.descReportBug'), icon: Bug },
        { href: SOURCE_REPO_URL, label: t('security:connectedAccounts.providers.github'), description: t('feedback.descGithub'), icon: GithubLogo },
      ]}
      grid={2}
      width="lg"
      outro={
        <Trans
          t={t}
          i18nKey="feedback.outro"
          components={{
            contact: (
              <a
                href={SECURITY_CONTACT_URL}
                className="font-medium text-accent hover:underline"
                {...outsideLinkProps(SECURITY_CONTACT_URL)}
              />
            ),
          }}
        />
      }
    >
      <div>
        <h3 className="mb-2 text-[13px] font-semibold text-fg">{t('feedback.followHeading')}</h3>
        <LinksList links={social} grid={5} />
      </div>
    </LinksModal>
  )
}
