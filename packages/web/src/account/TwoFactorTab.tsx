// The "2FA" tab of the security dialog: the account's authenticator, added in three steps
// (scan, save the backup key, confirm with the key and a code) and removed again. One action at
// a time; each checks before every service call that the tab is still shown, no newer action
// began and the same session is signed in, and otherwise stops quietly. The pending key lives
// only in this component's state: it is dropped when the tab closes or the sign-in changes.
import { ShieldCheck } from '@phosphor-icons/react'
import type { Factor, SupabaseClient } from '@supabase/supabase-js'
import { QRCodeSVG } from 'qrcode.react'
import { useCallback, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { isDemo } from '@/lib/demo'
import { formatDate } from '@/i18n/intlFormat'
import { serviceConfig } from '@/lib/serviceConfig'
import { PRIVATE_FILE_MODE, saveUserFile } from '@/security/phraseFile'
import { Button } from '@/ui/Button'
import { CheckboxField } from '@/ui/Checkbox'
import { TextField } from '@/ui/TextField'
import { AccountLoginsError, type AccountActor, enrollMfa, unenrollMfa } from './accountLogins'
import { ConnectedAccounts } from './ConnectedAccounts'
import { isSignedInState, useAuth } from './authState'
import { MFA_CHANGED_EVENT, type MfaStatus, clearMfaCache, ensureMfa, fetchMfaStatus, sessionIdentity } from './mfa'
import {
  BACKUP_FILE_NAME,
  authenticatorLink,
  backupFileText,
  checkedEnrolment,
  confirmReady,
  groupedKey,
  normaliseBackupKey,
} from './twoFactorSetup'

type Step = 'scan' | 'key' | 'confirm'
const STEPS: Step[] = ['scan', 'key', 'confirm']

interface Pending {
  factorId: string
  key: string
  link: string
  identity: string
}

interface Loaded {
  status: MfaStatus
  factors: Factor[]
}

const verifiedTotp = (factors: Factor[]) => factors.filter((f) => f.factor_type === 'totp' && f.status === 'verified')

async function currentIdentity(client: SupabaseClient): Promise<string | null> {
  return sessionIdentity((await client.auth.getSession()).data.session)
}

export function TwoFactorTab() {
  const { t } = useTranslation('security')
  const { auth, supabase } = useAuth()
  const [loaded, setLoaded] = useState<Loaded | null>(null)
  const [loadFailed, setLoadFailed] = useState(false)
  const [pending, setPending] = useState<Pending | null>(null)
  const [step, setStep] = useState<Step>('scan')
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [notice, setNotice] = useState<string | null>(null)
  const [acknowledged, setAcknowledged] = useState(false)
  const [typedKey, setTypedKey] = useState('')
  const [code, setCode] = useState('')
  const [fileNote, setFileNote] = useState<string | null>(null)
  const [identity, setIdentity] = useState<string | null>(null)
  const shown = useRef(true)
  const action = useRef(0)

  const pubkey = isSignedInState(auth) ? auth.pubkey : null
  const signingKey = isSignedInState(auth) ? auth.signingPrivateKey : null

  useEffect(() => {
    shown.current = true
    return () => {
      shown.current = false
    }
  }, [])

  // The session this tab acts for; another one drops the pending setup.
  useEffect(() => {
    if (!supabase) return
    let live = true
    void currentIdentity(supabase).then((id) => live && setIdentity(id))
    const { data } = supabase.auth.onAuthStateChange((_event, session) => setIdentity(sessionIdentity(session)))
    return () => {
      live = false
      data.subscription.unsubscribe()
    }
  }, [supabase])

  const resetSetup = () => {
    setPending(null)
    setStep('scan')
    setAcknowledged(false)
    setTypedKey('')
    setCode('')
    setFileNote(null)
  }

  const load = useCallback(async (): Promise<Loaded | null> => {
    if (!supabase) return null
    try {
      const status = await fetchMfaStatus(supabase)
      let factors: Factor[] = []
      if (status.available) {
        const listed = await supabase.auth.mfa.listFactors()
        if (listed.error) throw listed.error
        factors = listed.data.all
      }
      const next = { status, factors }
      if (shown.current) {
        setLoaded(next)
        setLoadFailed(false)
      }
      return next
    } catch {
      if (shown.current) setLoadFailed(true)
      return null
    }
  }, [supabase])

  useEffect(() => {
    resetSetup()
    setLoaded(null)
    void load()
  }, [load, identity])

  useEffect(() => {
    const reload = () => void load()
    window.addEventListener(MFA_CHANGED_EVENT, reload)
    return () => window.removeEventListener(MFA_CHANGED_EVENT, reload)
  }, [load])

  if (isDemo()) {
    return (
      <div data-setting="security.twoFactor" className="rounded-lg border border-divider p-4 text-sm text-fg-muted">
        {t('twoFactor.demoTeaser')}
      </div>
    )
  }
  // Every state carries the row's anchor, so a settings search lands here whatever the tab shows.
  if (!supabase || !pubkey || !signingKey)
    return (
      <p data-setting="security.twoFactor" className="text-sm text-fg-muted">
        {t('twoFactor.notAvailable')}
      </p>
    )
  const actor: AccountActor = { client: supabase, pubkey, signingKey }

  /** Runs one action; `still()` tells it whether it may go on. */
  const run = async (work: (still: () => Promise<boolean>) => Promise<void>) => {
    if (busy) return
    const mine = ++action.current
    const started = identity
    const still = async () => shown.current && action.current === mine && (await currentIdentity(supabase)) === started
    setBusy(true)
    setError(null)
    setNotice(null)
    try {
      await work(still)
    } catch (e) {
      if (shown.current && action.current === mine) setError('twoFactor.actionFailed')
      console.warn('[2fa] action failed', (e as Error).name)
    } finally {
      if (shown.current && action.current === mine) setBusy(false)
    }
  }

  const start = () =>
    run(async (still) => {
      const fresh = await load()
      if (!fresh || !(await still())) return
      const { status } = fresh
      if (status.enrolled || !status.can_enroll || !status.setup_enabled) return
      const preflight = await supabase.rpc('mfa_enroll_preflight')
      if (preflight.error) throw preflight.error
      for (const f of fresh.factors.filter((f) => f.factor_type === 'totp' && f.status !== 'verified')) {
        if (!(await still())) return
        const cancelled = await supabase.rpc('mfa_cancel_setup', { p_factor_id: f.id })
        if (cancelled.error) throw cancelled.error
      }
      if (!(await still())) return
      const issuer = serviceConfig().totpIssuer
      const enrolled = await supabase.auth.mfa.enroll({ factorType: 'totp', friendlyName: 'Authenticator', issuer })
      if (enrolled.error) throw enrolled.error
      const { key, uri } = checkedEnrolment(enrolled.data.totp.secret, enrolled.data.totp.uri)
      const id = await currentIdentity(supabase)
      if (!(await still()) || !id) return
      setPending({
        factorId: enrolled.data.id,
        key,
        link: authenticatorLink(uri, issuer, t('twoFactor.authenticatorAccount', { id: pubkey.slice(0, 8) })),
        identity: id,
      })
      setStep('scan')
    })

  const cancelSetup = () =>
    run(async (still) => {
      const factorId = pending?.factorId
      resetSetup()
      if (factorId && (await still())) await supabase.rpc('mfa_cancel_setup', { p_factor_id: factorId })
      await load()
    })

  const confirm = () =>
    run(async (still) => {
      if (!pending || !confirmReady(typedKey, pending.key, code)) return
      if ((await currentIdentity(supabase)) !== pending.identity || !(await still())) return
      await enrollMfa(actor, pending.factorId)
      if (!(await still())) return
      const verified = await supabase.auth.mfa.challengeAndVerify({ factorId: pending.factorId, code })
      if (!(await still())) return
      const fresh = await load()
      const on = fresh?.factors.some((f) => f.id === pending.factorId && f.status === 'verified')
      if (on) {
        resetSetup()
        setNotice('twoFactor.enabledNotice')
        clearMfaCache()
      } else {
        setCode('')
        setError(verified.error ? 'mfaPrompt.verificationFailed' : 'twoFactor.actionFailed')
      }
    })

  const removeFactor = (factorId: string) =>
    run(async (still) => {
      try {
        await unenrollMfa(actor, factorId)
      } catch (e) {
        if (!(e instanceof AccountLoginsError) || e.code !== 'mfa_required') throw e
        // Removing asks for a code given just now.
        await ensureMfa(supabase, { force: true, factorId })
        if (!(await still())) return
        await unenrollMfa(actor, factorId)
      }
      if (!(await still())) return
      let fresh = await load()
      if (fresh?.factors.some((f) => f.id === factorId && f.status === 'verified')) {
        await supabase.auth.mfa.unenroll({ factorId })
        fresh = await load()
      }
      if (!fresh) {
        setError('twoFactor.actionFailed')
        return
      }
      if (fresh.factors.some((f) => f.id === factorId)) {
        setError('twoFactor.stillEnabled')
        return
      }
      if (verifiedTotp(fresh.factors).length > 0) setNotice('twoFactor.factorRemoved')
      clearMfaCache()
    })

  const copyKey = async () => {
    if (!pending) return
    try {
      await navigator.clipboard.writeText(pending.key)
      setFileNote('twoFactor.copied')
    } catch {
      setFileNote('twoFactor.copyFailed')
    }
  }

  const saveKey = async () => {
    if (!pending) return
    const text = backupFileText(pending.key, {
      title: t('twoFactor.backupFileTitle'),
      warning: t('twoFactor.backupWarning'),
      restore: t('mfaPrompt.restore'),
      finalWarning: t('twoFactor.warning'),
    })
    try {
      const outcome = await saveUserFile(BACKUP_FILE_NAME, new TextEncoder().encode(text), 'text/plain;charset=utf-8', { mode: PRIVATE_FILE_MODE })
      if (outcome === 'saved') setFileNote('twoFactor.saved')
    } catch {
      setFileNote('twoFactor.saveFailed')
    }
  }

  const messages = (
    <>
      {error && (
        <p role="alert" className="text-sm text-danger" data-twofa-error="">
          {t(error)}
        </p>
      )}
      {notice && (
        <p role="status" className="text-sm text-success" data-twofa-notice="">
          {t(notice)}
        </p>
      )}
    </>
  )

  let body
  if (loadFailed && !loaded) {
    body = <p className="text-sm text-fg-muted">{t('twoFactor.unavailable')}</p>
  } else if (!loaded) {
    body = <p className="text-sm text-fg-muted">{t('twoFactor.loading')}</p>
  } else if (pending) {
    const index = STEPS.indexOf(step)
    body = (
      <div className="flex flex-col gap-3" data-twofa-step={step}>
        <p className="text-xs font-medium text-fg-muted">
          {t('twoFactor.stepOf', { step: index + 1 })} · {t(`twoFactor.step.${step}`)}
        </p>
        {step === 'scan' && (
          <>
            <p className="text-sm">{t('twoFactor.scan')}</p>
            <div className="self-start rounded-lg bg-white p-2">
              <QRCodeSVG value={pending.link} size={176} level="M" />
            </div>
            <a className="text-sm text-accent underline" href={pending.link}>
              {t('twoFactor.openAuthenticator')}
            </a>
          </>
        )}
        {step === 'key' && (
          <>
            <code className="rounded-lg bg-surface-2 px-3 py-2 font-mono text-base tracking-wider select-all" data-twofa-key="">
              {groupedKey(pending.key)}
            </code>
            <div className="flex gap-2">
              <Button action="copy" onClick={() => void copyKey()}>
                {t('twoFactor.copy')}
              </Button>
              <Button action="download" onClick={() => void saveKey()}>
                {t('twoFactor.saveFile')}
              </Button>
            </div>
            {fileNote && <p className="text-sm text-fg-muted">{t(fileNote)}</p>}
            <p className="text-sm text-fg-muted">{t('twoFactor.backupWarning')}</p>
            <CheckboxField checked={acknowledged} onChange={setAcknowledged} label={t('twoFactor.savedAcknowledgment')} data-twofa-ack="" />
          </>
        )}
        {step === 'confirm' && (
          <form
            className="flex flex-col gap-3"
            onSubmit={(e) => {
              e.preventDefault()
              void confirm()
            }}
          >
            <TextField label={t('twoFactor.retypeKey')} value={typedKey} onChange={(e) => setTypedKey(e.target.value)} autoComplete="off" spellCheck={false} data-twofa-typed-key="" />
            <TextField
              label={t('twoFactor.codeLabel')}
              value={code}
              onChange={(e) => setCode(e.target.value.replace(/\D/g, '').slice(0, 6))}
              inputMode="numeric"
              autoComplete="one-time-code"
              data-twofa-code=""
            />
            <p className="text-sm text-fg-muted">{t('twoFactor.warning')}</p>
            <Button type="submit" variant="primary" disabled={busy || !confirmReady(typedKey, pending.key, code)} data-twofa-confirm="">
              {t('twoFactor.start')}
            </Button>
          </form>
        )}
        {messages}
        <div className="flex gap-2">
          <Button onClick={() => void cancelSetup()} disabled={busy}>
            {t('twoFactor.cancelSetup')}
          </Button>
          {step === 'scan' && (
            <Button action="next" onClick={() => setStep('key')} disabled={busy}>
              {t('twoFactor.next')}
            </Button>
          )}
          {step === 'key' && (
            <Button action="next" onClick={() => setStep('confirm')} disabled={busy || !acknowledged}>
              {t('twoFactor.next')}
            </Button>
          )}
        </div>
      </div>
    )
  } else {
    const { status, factors } = loaded
    const verified = verifiedTotp(factors)
    if (status.available && status.wrong_login) {
      body = <p className="text-sm text-fg-muted">{t('twoFactor.cannotEnroll')}</p>
    } else if (status.enrolled || verified.length > 0) {
      body = (
        <div className="flex flex-col gap-3" data-twofa-on="">
          <div className="flex items-center gap-2">
            <ShieldCheck size={20} className="text-success" aria-hidden="true" />
            <p className="font-medium">{t('twoFactor.enabled')}</p>
          </div>
          <p className="text-sm text-fg-muted">{t('twoFactor.enabledHelp')}</p>
          {!status.satisfied && (
            <Button
              variant="primary"
              disabled={busy}
              onClick={() =>
                void run(async () => {
                  await ensureMfa(supabase)
                  await load()
                })
              }
            >
              {t('mfaPrompt.verify')}
            </Button>
          )}
          {verified.length > 1 && <p className="text-sm text-fg-muted">{t('twoFactor.multipleFactors')}</p>}
          <ul className="flex flex-col gap-2">
            {verified.map((f) => (
              <li key={f.id} className="flex items-center gap-3 rounded-lg border border-divider px-3 py-2" data-factor-id={f.id}>
                <div className="min-w-0 flex-1">
                  <p className="text-sm font-medium">{t('twoFactor.authenticatorRow')}</p>
                  <p className="text-xs text-fg-muted">{t('twoFactor.addedOn', { date: formatDate(f.created_at, 'date') })}</p>
                </div>
                <Button variant="dangerSoft" size="sm" disabled={busy} onClick={() => void removeFactor(f.id)}>
                  {verified.length > 1 ? t('twoFactor.removeFactor') : t('twoFactor.disable')}
                </Button>
              </li>
            ))}
          </ul>
          {messages}
        </div>
      )
    } else if (!status.available || (!status.setup_enabled && !status.enrolled)) {
      body = <p className="text-sm text-fg-muted">{t('twoFactor.notAvailable')}</p>
    } else if (status.can_enroll) {
      body = (
        <div className="flex flex-col gap-3" data-twofa-off="">
          <div className="flex items-center gap-2">
            <p className="font-medium">{t('twoFactor.offTitle')}</p>
            <span className="rounded-full bg-surface-2 px-2 py-0.5 text-xs text-fg-muted">{t('twoFactor.offBadge')}</span>
          </div>
          <p className="text-sm text-fg-muted">{t('twoFactor.offTime')}</p>
          <ul className="list-disc ps-5 text-sm">
            <li>{t('twoFactor.benefitCode')}</li>
            <li>{t('twoFactor.benefitPhrase')}</li>
            <li>{t('twoFactor.benefitApps')}</li>
          </ul>
          {messages}
          <Button variant="primary" className="self-start" disabled={busy} onClick={() => void start()}>
            {t('twoFactor.start')}
          </Button>
        </div>
      )
    } else if (status.reason === 'mfa_managed_account_required') {
      body = <p className="text-sm text-fg-muted">{t('twoFactor.managedRequired')}</p>
    } else {
      body = <p className="text-sm text-fg-muted">{t('twoFactor.cannotEnroll')}</p>
    }
  }
  return (
    <div className="flex flex-col gap-4">
      <div data-setting="security.twoFactor">{body}</div>
      {!pending && loaded?.status.available && <ConnectedAccounts />}
    </div>
  )
}
