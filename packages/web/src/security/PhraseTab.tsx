// The Phrase tab of the security settings: the recovery phrase sealed behind the PIN gate and a
// reveal card, the way to key custody, and why nobody can guess the phrase.
import { ArrowSquareOut, CurrencyBtc, Planet, UsersThree, Warning } from '@phosphor-icons/react'
import { type Icon } from '@phosphor-icons/react'
import { useTranslation } from 'react-i18next'
import { isDemo } from '@/lib/demo'
import { outsideLinkProps } from '@/lib/openExternal'
import { HelpChips } from '@/ui/HelpChips'
import { PHRASE_DISCUSSION_URL } from '@/ui/projectLinks'
import { PhrasePinGate } from './PhrasePinGate'
import { PhraseView } from './PhraseView'

/** The number of possible phrases: 128 bits of entropy. */
export const PHRASE_COUNT = 2n ** 128n

/** The number written out in the language's own format (grouping, digits). */
export function formatPhraseCount(language: string): string {
  return new Intl.NumberFormat(language).format(PHRASE_COUNT)
}

export interface PhraseTabProps {
  phrase: string
  accountKey: string
  pinTimeoutMinutes: number
  hasPin: boolean
  verifierTag: string | null
  /** Opens the key custody settings; without it the link is not shown. */
  onOpenCustody?: () => void
  /** Opens the recovery by phrase from the PIN gate ("Reset your PIN"). */
  onForgotPin?: () => void
}

const ODDS: { glyph: Icon; title: string; body: string }[] = [
  { glyph: CurrencyBtc, title: 'phraseOdds.bitcoinTitle', body: 'phraseOdds.bitcoinBody' },
  { glyph: Planet, title: 'phraseOdds.universeTitle', body: 'phraseOdds.universeBody' },
  { glyph: UsersThree, title: 'phraseOdds.twinTitle', body: 'phraseOdds.twinBody' },
]

export function PhraseTab({ phrase, accountKey, pinTimeoutMinutes, hasPin, verifierTag, onOpenCustody, onForgotPin }: PhraseTabProps) {
  const { t, i18n } = useTranslation('security')
  const demo = isDemo()
  return (
    <div data-setting="security.phrase" className="flex flex-col gap-4">
      {demo && (
        <p role="note" className="flex items-start gap-2 rounded-lg border border-warning/40 bg-warning/8 px-3 py-2 text-sm text-fg-soft">
          <Warning aria-hidden="true" size={18} className="mt-0.5 shrink-0 text-warning" />
          {t('phraseView.demoPhrase')}
        </p>
      )}
      <PhrasePinGate accountKey={accountKey} pinTimeoutMinutes={pinTimeoutMinutes} hasPin={hasPin} verifierTag={verifierTag} promptKey="enterToView" onForgot={onForgotPin}>
        <PhraseView phrase={phrase} gated hasPin={hasPin} />
      </PhrasePinGate>
      {!demo && onOpenCustody && (
        <button type="button" className="self-start text-sm text-accent hover:underline" onClick={onOpenCustody}>
          {t('connectedAccounts.openCustody')}
        </button>
      )}
      <section aria-labelledby="phrase-odds-title" className="flex flex-col gap-3 rounded-xl border border-divider bg-surface-1 p-4">
        <h3 id="phrase-odds-title" className="text-sm font-semibold text-fg">
          {t('phraseOdds.title')}
        </h3>
        <p className="text-sm text-fg-soft">
          <strong className="text-fg">{t('phraseOdds.answerNo')}</strong> {t('phraseOdds.answerRest')}
        </p>
        <div className="flex flex-col gap-0.5">
          <span className="text-xs text-fg-muted">{t('phraseOdds.countLabel')}</span>
          <span data-phrase-count className="font-mono text-sm break-all text-fg">
            {formatPhraseCount(i18n.language)}
          </span>
        </div>
        <ul className="grid gap-2 sm:grid-cols-3">
          {ODDS.map(({ glyph: Glyph, title, body }) => (
            <li key={title} className="flex flex-col gap-1 rounded-lg border border-divider bg-surface-0 p-3">
              <Glyph aria-hidden="true" size={20} className="text-accent" />
              <span className="text-sm font-medium text-fg">{t(title)}</span>
              <span className="text-xs text-fg-soft">{t(body)}</span>
            </li>
          ))}
        </ul>
        <p className="text-sm font-medium text-fg">{t('phraseOdds.keepPrivate')}</p>
      </section>
      <a
        href={PHRASE_DISCUSSION_URL}
        {...outsideLinkProps(PHRASE_DISCUSSION_URL)}
        className="inline-flex items-center gap-1 self-start text-sm text-accent hover:underline"
      >
        {t('phraseOdds.discussion')}
        <ArrowSquareOut aria-hidden="true" size={14} />
      </a>
      <HelpChips surface="phrase" />
    </div>
  )
}
