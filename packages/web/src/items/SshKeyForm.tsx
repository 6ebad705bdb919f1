// The SSH key form: label, a generated or pasted Ed25519 pair, the private key behind a
// reveal, the passphrase, and key files saved owner-only.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { isDesktop } from '@/native/bridge'
import { PasswordField } from '@/security/PasswordField'
import { type SshKeyKind, downloadSshKey, generateSshKeyPair, publicKeyComment } from '@/security/sshKeyFile'
import type { SshKeyBody } from '@/store/bodies/sshKeyBody'
import { Button } from '@/ui/Button'
import { CopyDetailAction, VaultFieldAction } from '@/ui/itemDetails'
import { FormRow, areaClass, fieldClass } from './VaultFormParts'

export interface SshKeyFormProps {
  title: string
  body: SshKeyBody
  readOnly: boolean
  onTitleChange: (title: string) => void
  onBodyChange: (body: SshKeyBody) => void
}

/** Saves a key file; the failure's text for the form, or null. Never logs the key. */
export function useKeyDownload(): { download: (kind: SshKeyKind, key: SshKeyBody) => Promise<void>; failure: string | null } {
  const { t } = useTranslation('common')
  const [failure, setFailure] = useState<string | null>(null)
  return {
    failure,
    download: async (kind, key) => {
      setFailure(null)
      try {
        await downloadSshKey(kind, key)
      } catch (e) {
        // The saver's own message names the file, never its contents.
        const message = typeof e === 'string' ? e : e instanceof Error ? e.message : ''
        setFailure(message || t('sshKeyForm.downloadFailed'))
      }
    },
  }
}

export function SshKeyForm({ title, body, readOnly, onTitleChange, onBodyChange }: SshKeyFormProps) {
  const { t } = useTranslation('common')
  const set = (change: Partial<SshKeyBody>) => onBodyChange({ ...body, ...change })
  const [generating, setGenerating] = useState(false)
  const [unsupported, setUnsupported] = useState(false)
  const [showPrivate, setShowPrivate] = useState(false)
  const { download, failure } = useKeyDownload()
  const copy = (field: string, text: string) => (text.trim() ? <CopyDetailAction field={field} text={text} /> : null)
  const save = (kind: SshKeyKind, field: string) =>
    (kind === 'public' ? body.publicKey : body.privateKey).trim() ? (
      <VaultFieldAction kind="download" field={field} onDownload={() => download(kind, body)} />
    ) : null
  const label = t('sshKeyForm.label')
  const publicLabel = t('sshKeyForm.publicKey')
  const privateLabel = t('sshKeyForm.privateKey')

  const generate = async () => {
    if (generating) return
    setGenerating(true)
    try {
      const pair = await generateSshKeyPair(body.label)
      if (!pair) return setUnsupported(true)
      setUnsupported(false)
      onBodyChange({ ...body, ...pair })
      const comment = publicKeyComment(pair.publicKey)
      if (!title.trim() && comment) onTitleChange(comment)
    } finally {
      setGenerating(false)
    }
  }

  return (
    <div className="flex flex-col gap-4" data-testid="ssh-key-form">
      <FormRow label={label}>
        {(id) => (
          <input
            id={id} value={body.label} readOnly={readOnly} autoComplete="off" className={fieldClass()} onChange={(e) => set({ label: e.target.value })}
            onBlur={() => {
              if (!readOnly && !title.trim() && body.label.trim()) onTitleChange(body.label.trim())
            }}
          />
        )}
      </FormRow>
      {!readOnly && (
        <div className="flex flex-col gap-1.5">
          <div>
            <Button action="generate" size="sm" disabled={generating} aria-busy={generating || undefined} onClick={() => void generate()}>
              {generating ? t('sshKeyForm.generating') : t('sshKeyForm.generate')}
            </Button>
          </div>
          {unsupported && <p role="alert" className="text-xs text-warning">{t('sshKeyForm.unsupported')}</p>}
        </div>
      )}
      <FormRow label={publicLabel} actions={<>{copy(publicLabel, body.publicKey)}{save('public', publicLabel)}</>}>
        {(id) => (
          <textarea
            id={id} rows={3} value={body.publicKey} readOnly={readOnly} spellCheck={false} dir="ltr" data-testid="ssh-public-key"
            placeholder={t('sshKeyForm.publicKeyPlaceholder')} className={`${areaClass(true)} break-all`}
            onChange={(e) => set({ publicKey: e.target.value })}
            onBlur={() => {
              const comment = publicKeyComment(body.publicKey)
              if (!readOnly && !title.trim() && comment) onTitleChange(comment)
            }}
          />
        )}
      </FormRow>
      <FormRow
        label={privateLabel}
        actions={
          <>
            {copy(privateLabel, body.privateKey)}
            {save('private', privateLabel)}
          </>
        }
        hint={
          failure ? <span role="alert" className="text-danger">{failure}</span>
          : body.privateKey.trim() ? t(isDesktop() ? 'sshKeyForm.downloadHintDesktop' : 'sshKeyForm.downloadHint')
          : undefined
        }
      >
        {(id) =>
          showPrivate ? (
            <textarea
              id={id} rows={6} value={body.privateKey} readOnly={readOnly} spellCheck={false} dir="ltr" data-testid="ssh-private-key"
              className={`${areaClass(true)} break-all`} onChange={(e) => set({ privateKey: e.target.value })}
            />
          ) : (
            <button
              id={id} type="button" data-testid="ssh-private-hidden"
              className="w-full rounded-lg border border-dashed border-divider px-3 py-3 text-start text-sm text-fg-muted hover:bg-fg/4"
              onClick={() => setShowPrivate(true)}
            >
              {body.privateKey.trim() ? t('sshKeyForm.revealBox') : t('sshKeyForm.noPrivateKey')}
            </button>
          )
        }
      </FormRow>
      <div>
        <button type="button" aria-pressed={showPrivate} className="text-xs text-accent hover:underline" onClick={() => setShowPrivate(!showPrivate)}>
          {showPrivate ? t('sshKeyForm.hidePrivate') : t('sshKeyForm.showPrivate')}
        </button>
      </div>
      <PasswordField
        label={t('sshKeyForm.passphrase')} value={body.passphrase} readOnly={readOnly} mono
        onChange={(passphrase) => set({ passphrase })} actions={copy(t('sshKeyForm.passphrase'), body.passphrase)}
      />
    </div>
  )
}
