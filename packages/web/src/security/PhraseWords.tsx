// The twelve words of a recovery phrase, numbered, left to right in every language.
import { useTranslation } from 'react-i18next'

export function PhraseWords({ phrase }: { phrase: string }) {
  const { t } = useTranslation('auth')
  return (
    <ol dir="ltr" aria-label={t('createPhrase.wordsLabel')} className="grid grid-cols-2 gap-1.5">
      {phrase.split(' ').map((word, i) => (
        <li key={i} className="flex items-baseline gap-1.5 rounded-md border border-divider bg-surface-1 px-2 py-1.5 font-mono text-sm">
          <span className="w-5 text-end text-xs text-fg-muted">{i + 1}.</span>
          <span className="text-fg" data-word>
            {word}
          </span>
        </li>
      ))}
    </ol>
  )
}
