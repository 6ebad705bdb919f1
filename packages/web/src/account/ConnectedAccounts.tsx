// Connected accounts: the OAuth logins that sign in to this account beside its phrase. A new one
// is connected with PKCE: on the web through a popup whose message is taken only from that popup
// and this origin, on the desktop through the system browser and the return link the user pastes.
// `AccountLoginsPanel` shows the account's connections and changes them one at a time.
import { useCallback, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { serviceConfig } from '@/lib/serviceConfig'
import { isDesktop } from '@/native/bridge'
import { Button } from '@/ui/Button'
import { TextField } from '@/ui/TextField'
import { providerIcons } from '@/ui/providerIcons'
import {
  CONNECT_PROVIDERS,
  type ConnectAttempt,
  type ConnectProvider,
  attemptExpired,
  authorizeAddress,
  connectAccount,
  newConnectAttempt,
  readReturnLink,
} from './accountConnect'
import {
  ACCOUNT_LOGINS_CHANGED_EVENT,
  AccountLoginsError,
  type AccountActor,
  type AccountStatus,
  accountRefusalText,
  fetchAccountStatus,
  signedAccountChange,
} from './accountLogins'
import { isSignedInState, useAuth } from './authState'
import { MFA_CHANGED_EVENT, ensureMfa } from './mfa'

const POPUP_FEATURES = 'popup,width=520,height=720'

const refusal = (e: unknown) => accountRefusalText(e instanceof AccountLoginsError ? e.code : '')

/** Runs an account change, asking for a fresh code first when the service wants one. */
async function withFreshFactor<T>(actor: AccountActor, change: () => Promise<T>): Promise<T> {
  try {
    return await change()
  } catch (e) {
    if (!(e instanceof AccountLoginsError) || e.code !== 'mfa_required') throw e
    await ensureMfa(actor.client, { force: true })
    return change()
  }
}

export function AccountLoginsPanel() {
  const { t } = useTranslation('security')
  const { auth, supabase } = useAuth()
  const [status, setStatus] = useState<AccountStatus | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [notice, setNotice] = useState<string | null>(null)
  const [busy, setBusy] = useState(false)
  const [attempt, setAttempt] = useState<ConnectAttempt | null>(null)
  const [pasted, setPasted] = useState('')
  const popup = useRef<Window | null>(null)
  const shown = useRef(true)
  const actor: AccountActor | null =
    supabase && isSignedInState(auth) ? { client: supabase, pubkey: auth.pubkey, signingKey: auth.signingPrivateKey } : null
  const actorRef = useRef(actor)
  actorRef.current = actor

  const refresh = useCallback(async () => {
    if (!supabase) return
    try {
      const next = await fetchAccountStatus(supabase)
      if (shown.current) setStatus(next)
    } catch (e) {
      if (shown.current) setError(refusal(e))
    }
  }, [supabase])

  useEffect(() => {
    shown.current = true
    void refresh()
    const again = () => void refresh()
    window.addEventListener(ACCOUNT_LOGINS_CHANGED_EVENT, again)
    window.addEventListener(MFA_CHANGED_EVENT, again)
    return () => {
      shown.current = false
      window.removeEventListener(ACCOUNT_LOGINS_CHANGED_EVENT, again)
      window.removeEventListener(MFA_CHANGED_EVENT, again)
    }
  }, [refresh])

  const finish = useCallback(
    async (current: ConnectAttempt, link: string) => {
      const who = actorRef.current
      if (!who) return
      if (attemptExpired(current)) {
        setAttempt(null)
        setError('connectedAccounts.connectExpired')
        return
      }
      const outcome = readReturnLink(link, current)
      if (outcome.kind === 'invalid') {
        setError('connectedAccounts.invalidReturn')
        return
      }
      setAttempt(null)
      setPasted('')
      if (outcome.kind === 'cancelled') return setError('connectedAccounts.connectCancelled')
      if (outcome.kind === 'failed') return setError('custody.changeFailed')
      setBusy(true)
      setError(null)
      try {
        const next = await withFreshFactor(who, () =>
          connectAccount(who, { code: outcome.code, codeVerifier: current.verifier, expectedProvider: current.provider }),
        )
        if (shown.current) {
          setStatus(next)
          setNotice('connectedAccounts.connected')
        }
      } catch (e) {
        if (shown.current) setError(refusal(e))
      } finally {
        if (shown.current) setBusy(false)
      }
    },
    [],
  )

  // The popup's answer: only from the window this attempt opened, and from this origin.
  useEffect(() => {
    if (!attempt || isDesktop()) return
    const onMessage = (e: MessageEvent) => {
      if (e.source !== popup.current || e.origin !== location.origin) return
      const data = e.data as { type?: unknown; url?: unknown } | null
      if (!data || data.type !== 'ml-account-connect' || typeof data.url !== 'string') return
      popup.current?.close()
      popup.current = null
      void finish(attempt, data.url)
    }
    window.addEventListener('message', onMessage)
    return () => window.removeEventListener('message', onMessage)
  }, [attempt, finish])

  if (!actor) return null

  const start = async (provider: ConnectProvider) => {
    setError(null)
    setNotice(null)
    const desktop = isDesktop()
    const returnOrigin = desktop ? serviceConfig().appOrigin : location.origin
    const next = await newConnectAttempt(provider, returnOrigin)
    const address = authorizeAddress(serviceConfig().origin, next)
    if (desktop) {
      const { openUrl } = await import('@/native/opener')
      await openUrl(address)
    } else {
      const opened = window.open(address, 'ml-account-connect', POPUP_FEATURES)
      if (!opened) {
        setError('connectedAccounts.popupBlocked')
        return
      }
      popup.current = opened
    }
    setAttempt(next)
  }

  const disconnect = async (connectionId: string) => {
    setBusy(true)
    setError(null)
    setNotice(null)
    try {
      const next = await withFreshFactor(actor, () => signedAccountChange(actor, 'disconnect', { connectionId }))
      if (shown.current) {
        setStatus(next)
        setNotice('connectedAccounts.disconnected')
      }
    } catch (e) {
      if (shown.current) setError(refusal(e))
    } finally {
      if (shown.current) setBusy(false)
    }
  }

  const connections = status?.connections.filter((c) => c.active) ?? []
  return (
    <section className="flex flex-col gap-3" data-account-logins="">
      <div>
        <p className="font-medium">{t('connectedAccounts.title')}</p>
        <p className="text-sm text-fg-muted">{t('connectedAccounts.help')}</p>
      </div>
      {!status && !error && <p className="text-sm text-fg-muted">{t('connectedAccounts.loading')}</p>}
      {status && connections.length === 0 && <p className="text-sm text-fg-muted">{t('connectedAccounts.none')}</p>}
      <ul className="flex flex-col gap-2">
        {connections.map((c) => {
          const Mark = providerIcons[c.provider as ConnectProvider]
          return (
            <li key={c.id} className="flex items-center gap-3 rounded-lg border border-divider px-3 py-2" data-connection-id={c.id}>
              {Mark && <Mark />}
              <div className="min-w-0 flex-1">
                <p className="text-sm font-medium">{t(`connectedAccounts.providers.${c.provider}`)}</p>
                {c.email && <p className="truncate text-xs text-fg-muted">{c.email}</p>}
              </div>
              <Button size="sm" variant="dangerSoft" disabled={busy} onClick={() => void disconnect(c.id)}>
                {t('connectedAccounts.disconnect')}
              </Button>
            </li>
          )
        })}
      </ul>
      {attempt && isDesktop() ? (
        <form
          className="flex flex-col gap-2"
          onSubmit={(e) => {
            e.preventDefault()
            void finish(attempt, pasted)
          }}
        >
          <TextField label={t('connectedAccounts.returnLink')} hint={t('connectedAccounts.returnHelp')} value={pasted} onChange={(e) => setPasted(e.target.value)} data-connect-return="" />
          <div className="flex gap-2">
            <Button onClick={() => setAttempt(null)}>{t('twoFactor.cancelSetup')}</Button>
            <Button type="submit" variant="primary" disabled={busy || !pasted.trim()}>
              {t('connectedAccounts.finish')}
            </Button>
          </div>
        </form>
      ) : (
        <div className="flex flex-wrap gap-2">
          {CONNECT_PROVIDERS.map((p) => {
            const Mark = providerIcons[p]
            return (
              <Button key={p} icon={false} disabled={busy || attempt !== null} onClick={() => void start(p)} data-connect-provider={p}>
                <Mark size={16} />
                {t('connectedAccounts.connect', { provider: t(`connectedAccounts.providers.${p}`) })}
              </Button>
            )
          })}
        </div>
      )}
      {error && (
        <p role="alert" className="text-sm text-danger" data-connect-error="">
          {t(error)}
        </p>
      )}
      {notice && (
        <p role="status" className="text-sm text-success">
          {t(notice)}
        </p>
      )}
    </section>
  )
}

/** The connected-accounts pane: the panel, as the security and sync settings show it. */
export function ConnectedAccounts() {
  return (
    <div data-setting="security.connectedAccounts" className="border-t border-divider pt-4">
      <AccountLoginsPanel />
    </div>
  )
}
