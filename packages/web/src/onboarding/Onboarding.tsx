// The onboarding: what the App root shows while nobody is signed in, while a new OAuth account
// chooses key custody, or while an OAuth sign-in waits for the account's phrase. The two ways
// in: an OAuth account, or a 12-word phrase generated here or entered. On the desktop it opens
// at the sign-in card; the web build shows it alone until the landing page exists.
import { ArrowLeft, Fingerprint, Key, LockSimple, ShieldCheck } from '@phosphor-icons/react'
import { type FormEvent, type ReactNode, useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { SIGN_IN_LIMIT_MS } from '@/account/authController'
import { type OAuthProvider, useAuth } from '@/account/authState'
import { prewarmFunctions } from '@/account/devices'
import { OAUTH_HANDOFF_KEY } from '@/account/oauth'
import { PHRASE_IMPORT_KEY, isTrustedDevice } from '@/account/sessionStore'
import { runTracked } from '@/lib/chunkLoad'
import { isDesktop } from '@/native/bridge'
import { storedPhrase } from '@/account/phraseAtRest'
import { BootSpinner } from '@/ui/BootSpinner'
import { AppleMark, GitHubMark, GoogleMark } from '@/ui/providerIcons'
import { Button } from '@/ui/Button'
import { CreateStep } from './CreateStep'
import { CustodyChoice } from './CustodyChoice'
import { ImportStep } from './ImportStep'
import { PrivacyLadder } from './PrivacyLadder'
import { providerName, thisProviderOrder } from './providers'
import { SignInStep } from './SignInStep'

type Step = { step: 'choose' } | { step: 'create' } | { step: 'import' } | { step: 'signin'; phrase: string; from: 'create' | 'import' }

const MARKS: Record<OAuthProvider, typeof GoogleMark> = { google: GoogleMark, apple: AppleMark, github: GitHubMark }

function setSessionFlag(key: string, value: string | null): void {
  try {
    if (value === null) sessionStorage.removeItem(key)
    else sessionStorage.setItem(key, value)
  } catch {
    /* storage refused: the flag is a hint only */
  }
}

/** The hand-off flag of an OAuth sign-in that needs the phrase, read once. */
function takeHandoffFlag(): boolean {
  try {
    const pending = sessionStorage.getItem(OAUTH_HANDOFF_KEY) === '1'
    sessionStorage.removeItem(OAUTH_HANDOFF_KEY)
    return pending
  } catch {
    return false
  }
}

/** On the way to a sign-in: the workspace's code loads and the sign-in's functions wake meanwhile. */
const preloadWorkspace = () => {
  prewarmFunctions()
  void runTracked(() => import('@/frame/NotesView')).catch(() => {})
}

const Card = ({ children }: { children: ReactNode }) => (
  <div className="flex flex-col gap-3 rounded-xl border border-divider bg-surface-2 p-5 shadow-xs">{children}</div>
)

export default function Onboarding(_props: { onEnter?: () => void }) {
  const { auth } = useAuth()
  const [handoff, setHandoff] = useState(takeHandoffFlag)
  const [step, setStep] = useState<Step>({ step: 'choose' })
  const [trust, setTrust] = useState(true)
  const oauthSituation = auth.status === 'oauth_custody_choice' || handoff
  useEffect(() => {
    if (step.step !== 'choose' || oauthSituation) preloadWorkspace()
  }, [step.step, oauthSituation])

  let content
  if (auth.status === 'loading' && location.hash.includes('access_token=')) return <BootSpinner />
  if (auth.status === 'oauth_custody_choice') content = <CustodyChoice />
  else if (handoff && step.step === 'choose')
    content = (
      <OAuthHandoff
        onEnterPhrase={() => {
          setHandoff(false)
          setStep({ step: 'import' })
        }}
        onBack={() => setHandoff(false)}
      />
    )
  else if (step.step === 'create')
    content = (
      <CreateStep
        trust={trust}
        onTrust={setTrust}
        onBack={() => setStep({ step: 'choose' })}
        onContinue={(phrase) => {
          setSessionFlag(PHRASE_IMPORT_KEY, null)
          setStep({ step: 'signin', phrase, from: 'create' })
        }}
      />
    )
  else if (step.step === 'import')
    content = (
      <ImportStep
        trust={trust}
        onTrust={setTrust}
        onBack={() => setStep({ step: 'choose' })}
        onContinue={(phrase) => {
          setSessionFlag(PHRASE_IMPORT_KEY, '1')
          setStep({ step: 'signin', phrase, from: 'import' })
        }}
      />
    )
  else if (step.step === 'signin')
    content = (
      <SignInStep
        key={step.phrase}
        phrase={step.phrase}
        trust={trust}
        freshAccount={step.from === 'create'}
        onBack={() => setStep({ step: step.from })}
      />
    )
  else content = <ChooseStep onCreate={() => setStep({ step: 'create' })} onImport={() => setStep({ step: 'import' })} />

  return (
    <main data-screen="onboarding" className="flex min-h-screen justify-center bg-[rgb(var(--ml-surface-0))] px-4 py-10 text-fg">
      <div className="flex w-full max-w-xl flex-col gap-4">{content}</div>
    </main>
  )
}

function OAuthHandoff({ onEnterPhrase, onBack }: { onEnterPhrase: () => void; onBack: () => void }) {
  const { t } = useTranslation('auth')
  const { supabase } = useAuth()
  const [provider, setProvider] = useState<string | null>(null)
  useEffect(() => {
    void supabase?.auth.getSession().then(({ data }) => setProvider(providerName(data.session?.user.app_metadata?.provider)))
  }, [supabase])
  return (
    <Card>
      <h2 className="text-lg font-semibold">{provider ? t('oauthHandoff.verifiedTitle', { provider }) : t('oauthHandoff.verifiedTitleGeneric')}</h2>
      <p className="text-sm text-fg-soft">{t('oauthHandoff.verifiedBody')}</p>
      <Button variant="primary" icon={Key} onClick={onEnterPhrase}>
        {t('oauthHandoff.enterPhrase')}
      </Button>
      <p className="text-xs text-fg-muted">{t('oauthHandoff.noPhraseHint')}</p>
      <Button icon={ArrowLeft} onClick={onBack}>
        {t('hydrateError.back')}
      </Button>
    </Card>
  )
}

function ChooseStep({ onCreate, onImport }: { onCreate: () => void; onImport: () => void }) {
  const { t } = useTranslation('auth')
  const { signInWithOAuth, completeDesktopOAuth, signInWithPhrase } = useAuth()
  const [redirecting, setRedirecting] = useState<OAuthProvider | null>(null)
  const [oauthError, setOAuthError] = useState<string | null>(null)
  const [awaitingCode, setAwaitingCode] = useState(false)
  const [code, setCode] = useState('')
  const [codeBusy, setCodeBusy] = useState(false)
  const [codeError, setCodeError] = useState<string | null>(null)
  const [ladder, setLadder] = useState(false)
  const [stored, setStored] = useState<string | null>(null)
  const [resumeBusy, setResumeBusy] = useState(false)
  const [resumeFailed, setResumeFailed] = useState(false)

  useEffect(() => {
    let live = true
    void storedPhrase().then((p) => live && setStored(p))
    return () => {
      live = false
    }
  }, [])

  // Back in history, or the page restored from the back-forward cache: the buttons work again.
  useEffect(() => {
    const clear = () => setRedirecting(null)
    const onPageShow = (e: PageTransitionEvent) => e.persisted && clear()
    window.addEventListener('popstate', clear)
    window.addEventListener('pageshow', onPageShow)
    return () => {
      window.removeEventListener('popstate', clear)
      window.removeEventListener('pageshow', onPageShow)
    }
  }, [])

  const startOAuth = async (provider: OAuthProvider) => {
    setRedirecting(provider)
    setOAuthError(null)
    preloadWorkspace()
    const answer = await signInWithOAuth(provider)
    if (!answer.ok) {
      setRedirecting(null)
      setOAuthError(answer.error ?? t('signIn.failedUnexpectedly'))
    } else if (answer.awaitPastedCode) {
      setRedirecting(null)
      setCode('')
      setCodeError(null)
      setAwaitingCode(true)
    }
  }

  const submitCode = async (e: FormEvent) => {
    e.preventDefault()
    setCodeBusy(true)
    setCodeError(null)
    const answer = await completeDesktopOAuth(code)
    setCodeBusy(false)
    if (!answer.ok) setCodeError(answer.error ?? t('signIn.failedUnexpectedly'))
  }

  const resume = async () => {
    if (!stored) return
    setResumeBusy(true)
    setResumeFailed(false)
    // Bounded: a sign-in that never ends would hold every other way in too.
    const answer = await signInWithPhrase(stored, isTrustedDevice(), false, undefined, AbortSignal.timeout(SIGN_IN_LIMIT_MS))
    setResumeBusy(false)
    if (!answer.ok) setResumeFailed(true)
  }

  if (awaitingCode)
    return (
      <Card>
        <form className="flex flex-col gap-3" onSubmit={(e) => void submitCode(e)} data-step="oauth-code">
          <h2 className="text-lg font-semibold">{t('oauthCode.title')}</h2>
          <p className="text-sm text-fg-soft">{t('oauthCode.body')}</p>
          <input
            value={code}
            onChange={(e) => setCode(e.target.value)}
            placeholder={t('oauthCode.placeholder')}
            aria-label={t('oauthCode.placeholder')}
            autoComplete="off"
            spellCheck={false}
            autoCapitalize="none"
            dir="ltr"
            className="h-9 w-full rounded-lg border border-divider bg-surface-2 px-3 font-mono text-sm text-fg outline-none focus:border-accent focus:ring-3 focus:ring-accent/20"
          />
          {codeError && (
            <p role="alert" className="text-sm text-danger">
              {codeError}
            </p>
          )}
          <div className="flex gap-2">
            <Button type="submit" variant="primary" disabled={codeBusy}>
              {codeBusy ? t('oauthCode.submitting') : t('oauthCode.submit')}
            </Button>
            <Button disabled={codeBusy} onClick={() => setAwaitingCode(false)}>
              {t('oauthCode.cancel')}
            </Button>
          </div>
        </form>
      </Card>
    )

  return (
    <>
      <h1 className="text-center text-2xl font-semibold">{t('chooseMode.welcomeBack')}</h1>
      {stored && (
        <Card>
          <h2 className="font-semibold">{t('chooseMode.resumeTitle')}</h2>
          <p className="text-sm text-fg-soft">{t('chooseMode.resumeBody')}</p>
          {resumeFailed && (
            <p role="alert" className="text-sm text-danger">
              {t('chooseMode.resumeFailed')}
            </p>
          )}
          <Button variant="primary" disabled={resumeBusy} onClick={() => void resume()}>
            {resumeBusy ? t('signIn.signingIn') : t('chooseMode.resumeContinue')}
          </Button>
        </Card>
      )}
      <Card>
        <h2 className="font-semibold">{t('chooseMode.easyTitle')}</h2>
        <p className="text-sm text-fg-soft">{t('chooseMode.easyBody')}</p>
        <div className="flex flex-col gap-2" data-providers>
          {thisProviderOrder().map((provider) => {
            const Mark = MARKS[provider]
            return (
              <Button key={provider} data-provider={provider} disabled={redirecting !== null} onClick={() => void startOAuth(provider)}>
                <Mark />
                {redirecting === provider ? t('chooseMode.redirecting') : t('chooseMode.continueWith', { provider: providerName(provider) })}
              </Button>
            )
          })}
        </div>
        {oauthError && (
          <p role="alert" className="text-sm text-danger">
            {oauthError}
          </p>
        )}
      </Card>
      <Card>
        <h2 className="font-semibold">{t('chooseMode.anonTitle')}</h2>
        <p className="text-sm text-fg-soft">{t('chooseMode.anonBody')}</p>
        <div className="flex flex-wrap gap-2">
          <Button variant="primary" onClick={onCreate}>
            {t('chooseMode.generate')}
          </Button>
          <Button onClick={onImport}>{t('chooseMode.phraseLogin')}</Button>
        </div>
        <button type="button" aria-expanded={ladder} className="self-start text-sm text-accent hover:underline" onClick={() => setLadder((v) => !v)}>
          {t('chooseMode.compare')}
        </button>
        {ladder && <PrivacyLadder footer />}
      </Card>
      <ul className="flex flex-wrap justify-center gap-x-5 gap-y-1 text-xs text-fg-muted">
        {/* Where the hosted service stands: the desktop build talks to the service it was built for. */}
        {!isDesktop() && (
          <li className="flex items-center gap-1">
            <ShieldCheck aria-hidden="true" size={14} />
            {t('chooseMode.trustSwitzerland')}
          </li>
        )}
        <li className="flex items-center gap-1">
          <LockSimple aria-hidden="true" size={14} />
          {t('chooseMode.trustEncrypted')}
        </li>
        <li className="flex items-center gap-1">
          <Fingerprint aria-hidden="true" size={14} />
          {t('chooseMode.trustAuditable')}
        </li>
      </ul>
    </>
  )
}
