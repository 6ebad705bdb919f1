// Settings: spell check, the interface language, and where to report a mistake.
// Its outside links are plain links: the web opens them in a new tab, and the
// desktop's link handler (externalLinks) hands them to the system browser.
import { Check, Question, Translate } from '@phosphor-icons/react'
import { type ReactNode, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { ISSUES_URL } from '@/lib/demo'
import { helpArticles } from '@/i18n/helpSurfaces'
import { LANGUAGES, LanguageFlag, setLanguageChoice, sortLanguages, useLanguageChoice } from '@/i18n/languages'
import { type LanguageCode } from '@/i18n/languageTags'
import { readPref, writePref } from '@/lib/localPrefs'

/** Device preference read by the editor: spell checking unless "0". */
export const SPELLCHECK_KEY = 'marrowleaf.spellcheck'
const TRANSLATION_REPORT_URL = `${ISSUES_URL}/new?template=translation.yml`

const SORTED = sortLanguages(LANGUAGES.map((l) => l.code))
const NAME = new Map(LANGUAGES.map((l) => [l.code, l.name]))

function ChoiceButton({ chosen, onClick, children }: { chosen: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={chosen}
      onClick={onClick}
      className={`flex min-h-11 items-center gap-2 rounded-lg border px-3 py-2 text-start text-sm ${
        chosen ? 'border-accent bg-accent/12 ring-1 ring-accent' : 'border-black/10 dark:border-white/15'
      }`}
    >
      {children}
      {chosen && <Check aria-hidden="true" className="ms-auto shrink-0 text-accent" weight="bold" />}
    </button>
  )
}

export function LanguageSheet({ embedded = true }: { embedded?: boolean }) {
  const { t } = useTranslation('settings')
  const choice = useLanguageChoice()
  const [spellCheck, setSpellCheck] = useState(() => readPref(SPELLCHECK_KEY) !== '0')

  const toggleSpellCheck = () => {
    const next = !spellCheck
    writePref(SPELLCHECK_KEY, next ? '1' : '0')
    setSpellCheck(next)
  }

  const choose = (value: LanguageCode | 'system') => void setLanguageChoice(value)

  return (
    <section className={embedded ? 'flex flex-col gap-6' : 'mx-auto flex max-w-2xl flex-col gap-6 p-6'} data-ml-sheet="language">
      <div className="flex items-start gap-4" data-setting="language.spellCheck">
        <div className="flex-1">
          <div id="ml-spellcheck-title" className="font-medium">
            {t('appearance.spellCheckTitle')}
          </div>
          <p className="text-sm opacity-70">{t('appearance.spellCheckDesc')}</p>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={spellCheck}
          aria-labelledby="ml-spellcheck-title"
          onClick={toggleSpellCheck}
          className={`relative h-6 w-10 shrink-0 rounded-full transition-colors ${spellCheck ? 'bg-accent-fill' : 'bg-black/20 dark:bg-white/20'}`}
        >
          <span className={`absolute top-0.5 size-5 rounded-full bg-white transition-all ${spellCheck ? 'start-[1.125rem]' : 'start-0.5'}`} />
        </button>
      </div>

      <div data-setting="language.language">
        <h3 id="ml-language-title" className="font-medium">
          {t('notes:settings.languageLabel')}
        </h3>
        <p className="mb-3 text-sm opacity-70">{t('notes:settings.languageDesc')}</p>
        <div role="radiogroup" aria-labelledby="ml-language-title" className="grid grid-cols-2 gap-2 sm:grid-cols-3">
          <ChoiceButton chosen={choice === 'system'} onClick={() => choose('system')}>
            <Translate aria-hidden="true" size={19} className="shrink-0" />
            <span>{t('language.automatic')}</span>
          </ChoiceButton>
          {SORTED.map((code) => (
            <ChoiceButton key={code} chosen={choice === code} onClick={() => choose(code)}>
              <LanguageFlag code={code} />
              <span lang={code} dir="auto">
                {NAME.get(code)}
              </span>
            </ChoiceButton>
          ))}
        </div>
      </div>

      <div className="flex flex-wrap items-center gap-3 text-sm">
        {helpArticles('language').map((article) => (
          <a
            key={article.slug}
            href={article.href}
            target="_blank"
            rel="noopener noreferrer"
            className="inline-flex items-center gap-1 rounded-full border border-black/10 px-3 py-1 dark:border-white/15"
          >
            <Question aria-hidden="true" />
            {t(article.labelKey)}
          </a>
        ))}
        <a
          data-setting="language.reportMistake"
          href={TRANSLATION_REPORT_URL}
          target="_blank"
          rel="noopener noreferrer"
          className="text-accent underline-offset-2 hover:underline"
        >
          {t('language.reportMistake')}
        </a>
      </div>
    </section>
  )
}
