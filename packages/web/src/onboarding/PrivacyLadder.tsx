// The comparison of the three ways to hold an account's key, from the most convenient to the
// most private: where the 12 words live, what a legal order or a breach could reach, which
// identity the account carries, and what losing the words means.
import { CheckCircle, MinusCircle, XCircle } from '@phosphor-icons/react'
import { useTranslation } from 'react-i18next'
import { siteUrl } from '@/i18n/siteLinks'

type Mark = 'good' | 'middling' | 'bad'

const MARK = {
  good: { icon: CheckCircle, className: 'text-green-600 dark:text-green-400' },
  middling: { icon: MinusCircle, className: 'text-amber-600 dark:text-amber-400' },
  bad: { icon: XCircle, className: 'text-red-600 dark:text-red-400' },
} as const

const COLUMNS = ['simple', 'selfCustody', 'anonymous'] as const

// Each row: its label, then per column the answer and its mark.
const ROWS: { label: string; answers: [string, Mark][] }[] = [
  {
    label: 'security:custody.rowKey',
    answers: [
      ['ladder.answers.keyServer', 'middling'],
      ['ladder.answers.keyDevices', 'good'],
      ['ladder.answers.keyDevices', 'good'],
    ],
  },
  {
    label: 'ladder.rows.reach',
    answers: [
      ['ladder.answers.reachNotes', 'bad'],
      ['ladder.answers.reachCiphertext', 'good'],
      ['ladder.answers.reachCiphertext', 'good'],
    ],
  },
  {
    label: 'ladder.rows.identity',
    answers: [
      ['ladder.answers.identityEmail', 'bad'],
      ['ladder.answers.identityEmail', 'bad'],
      ['ladder.answers.identityNone', 'good'],
    ],
  },
  {
    label: 'security:custody.rowLost',
    answers: [
      ['ladder.answers.lostRestore', 'good'],
      ['ladder.answers.lostGone', 'bad'],
      ['ladder.answers.lostGone', 'bad'],
    ],
  },
]

export const THREAT_MODEL_PATH = '/threat-model-levels'

export function PrivacyLadder({ footer }: { footer?: boolean }) {
  const { t } = useTranslation('auth')
  return (
    <section data-testid="privacy-ladder" className="flex flex-col gap-3 text-sm">
      <p className="text-fg-soft">{t('ladder.intro')}</p>
      <div className="flex items-center gap-2 text-xs text-fg-muted" aria-hidden="true">
        <span>{t('ladder.moreConvenient')}</span>
        <span className="h-px flex-1 bg-gradient-to-r from-accent/20 to-accent" />
        <span>{t('ladder.morePrivate')}</span>
      </div>
      <div className="grid grid-cols-3 gap-2">
        {COLUMNS.map((column, c) => (
          <div key={column} className="flex flex-col gap-2 rounded-lg border border-divider bg-surface-1 p-2.5">
            <p className="text-[11px] font-semibold tracking-wide text-fg-muted uppercase">{t(`ladder.${column}.tag`)}</p>
            <p className="font-medium text-fg">{t(`ladder.${column}.title`)}</p>
            <span className="self-start rounded-full bg-accent/10 px-2 py-0.5 text-[11px] text-accent">{t(`ladder.${column}.badge`)}</span>
            <dl className="mt-1 flex flex-col gap-2">
              {ROWS.map((row) => {
                const [answer, mark] = row.answers[c]
                const { icon: MarkIcon, className } = MARK[mark]
                return (
                  <div key={row.label}>
                    <dt className="text-[11px] text-fg-muted">{t(row.label)}</dt>
                    <dd className="flex items-start gap-1 text-xs text-fg" data-mark={mark}>
                      <MarkIcon aria-hidden="true" size={14} weight="fill" className={`mt-px shrink-0 ${className}`} />
                      <span>
                        {t(answer)}
                        <span className="sr-only"> ({t(`ladder.marks.${mark}`)})</span>
                      </span>
                    </dd>
                  </div>
                )
              })}
            </dl>
          </div>
        ))}
      </div>
      {footer && <p className="text-xs text-fg-muted">{t('ladder.footer')}</p>}
      <a href={siteUrl(THREAT_MODEL_PATH)} target="_blank" rel="noopener noreferrer" className="self-start text-xs font-medium text-accent hover:underline">
        {t('ladder.moreInfo')}
      </a>
    </section>
  )
}
