// A history version of a login, card, SSH key or contact: its fields, secret ones hidden until
// the user reveals them.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { vaultFieldList } from '@/store/bodies/vaultFields'
import type { ListedVersion } from './noteVersions'

export function VaultVersionPreview({ version, type }: { version: ListedVersion; type: string }) {
  const { t, i18n } = useTranslation(['billing', 'common', 'auth'])
  const [revealed, setRevealed] = useState(false)
  const trackers = version.login !== undefined ? { login: version.login } : undefined
  const list = vaultFieldList({ type, body: version.body, trackers }, i18n.language)
  const hasSecret = list.fields.some((f) => f.secret)
  return (
    <div className="flex flex-col gap-2 text-sm" data-testid="vault-version">
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1">
        {list.fields.map((f, i) => (
          <div key={i} className="contents">
            <dt className="text-fg-muted">
              {f.labelText ?? t(f.label)}
              {f.entryLabel ? ` (${f.entryLabel})` : ''}
            </dt>
            <dd className={`${f.mono ? 'font-mono' : ''} break-all whitespace-pre-wrap`} data-secret={f.secret ? (revealed ? 'shown' : 'hidden') : undefined}>
              {f.secret && !revealed ? '••••••••' : f.value}
            </dd>
          </div>
        ))}
      </dl>
      {list.notes.trim() && <p className="whitespace-pre-wrap">{list.notes}</p>}
      {hasSecret && (
        <button type="button" className="self-start text-accent hover:underline" onClick={() => setRevealed((r) => !r)}>
          {revealed ? t('billing:history.hideSecrets') : t('billing:history.revealSecrets')}
        </button>
      )}
      {type === 'login' && version.login === undefined && <p className="text-fg-muted">{t('billing:history.loginExtrasNotRecorded')}</p>}
    </div>
  )
}
