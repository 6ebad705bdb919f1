// The login form: username, password, authenticator key (masked like the password, with its
// own reveal), website, further websites and custom fields.
import { Password, Plus, Trash } from '@phosphor-icons/react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { PasswordField } from '@/security/PasswordField'
import { PasswordGeneratorModal } from '@/security/PasswordGeneratorModal'
import { type CustomField, type LoginExtras, isTextField, newVaultField } from '@/store/bodies/loginExtras'
import type { LoginBody } from '@/store/bodies/sshKeyBody'
import { Button } from '@/ui/Button'
import { CopyDetailAction, DetailAction } from '@/ui/itemDetails'
import { Select } from '@/ui/Select'
import { FormRow, areaClass, fieldClass, useTotp } from './VaultFormParts'
import { loginTitleFromUrl, needsUrlHint } from './vaultForms'

export interface LoginFormProps {
  title: string
  body: LoginBody
  extras: LoginExtras
  readOnly: boolean
  onTitleChange: (title: string) => void
  onBodyChange: (body: LoginBody) => void
  onExtrasChange: (extras: LoginExtras) => void
}

export function LoginForm({ title, body, extras, readOnly, onTitleChange, onBodyChange, onExtrasChange }: LoginFormProps) {
  const { t } = useTranslation(['auth', 'shell'])
  const set = (change: Partial<LoginBody>) => onBodyChange({ ...body, ...change })
  const totp = useTotp(body.totp)
  const totpBlank = body.totp.trim() === ''
  const setField = (id: string, change: Partial<CustomField>) =>
    onExtrasChange({ ...extras, fields: extras.fields.map((f) => (f.id === id ? { ...f, ...change } : f)) })
  const setUrl = (i: number, url: string) => onExtrasChange({ ...extras, extraUrls: extras.extraUrls.map((u, j) => (j === i ? url : u)) })
  const copy = (field: string, text: string) => (text ? <CopyDetailAction field={field} text={text} /> : null)
  const usernameLabel = t('auth:loginForm.usernameLabel')
  const passwordLabel = t('auth:loginForm.passwordLabel')
  const totpLabel = t('auth:loginForm.totpLabel')
  const websiteLabel = t('auth:loginForm.websiteLabel')
  const [generating, setGenerating] = useState(false)
  return (
    <div className="flex flex-col gap-4" data-testid="login-form">
      <FormRow label={usernameLabel} actions={copy(usernameLabel, body.username)}>
        {(id) => (
          <input
            id={id} value={body.username} readOnly={readOnly} autoComplete="off" spellCheck={false} inputMode="email"
            placeholder={t('auth:loginForm.usernamePlaceholder')} className={fieldClass()} onChange={(e) => set({ username: e.target.value })}
          />
        )}
      </FormRow>
      <PasswordField
        label={passwordLabel}
        value={body.password}
        readOnly={readOnly}
        onChange={(password) => set({ password })}
        actions={
          <>
            {copy(passwordLabel, body.password)}
            {!readOnly && <DetailAction label={t('auth:loginForm.generatePassword')} icon={Password} onClick={() => setGenerating(true)} />}
          </>
        }
      />
      {generating && <PasswordGeneratorModal onGenerate={(password) => set({ password })} onClose={() => setGenerating(false)} />}
      <PasswordField
        label={totpLabel}
        value={body.totp}
        mono
        readOnly={readOnly}
        placeholder={t('auth:loginForm.totpPlaceholder')}
        onChange={(key) => set({ totp: key })}
        actions={copy(totpLabel, body.totp)}
        hint={
          totpBlank ? undefined : totp ? (
            <span data-testid="totp-form-code">
              <bdi dir="ltr" className="font-mono text-fg">{totp.code}</bdi> · {t('auth:loginForm.totpExpiresIn', { seconds: totp.seconds })}
            </span>
          ) : (
            <span className="text-danger">{t('auth:loginForm.totpInvalid')}</span>
          )
        }
      />
      <FormRow
        label={websiteLabel}
        actions={copy(websiteLabel, body.url)}
        hint={needsUrlHint(body.url) ? t('auth:loginForm.urlHint') : undefined}
        tone="warning"
      >
        {(id) => (
          <input
            id={id} value={body.url} readOnly={readOnly} inputMode="url" autoComplete="off" spellCheck={false} dir="ltr"
            placeholder={t('auth:loginForm.websitePlaceholder')} className={fieldClass()} onChange={(e) => set({ url: e.target.value })}
            onBlur={() => {
              if (!readOnly && !title.trim() && body.url.trim()) {
                const suggested = loginTitleFromUrl(body.url)
                if (suggested) onTitleChange(suggested)
              }
            }}
          />
        )}
      </FormRow>
      {extras.extraUrls.map((url, i) => (
        <FormRow
          key={i}
          label={websiteLabel}
          actions={
            <>
              {copy(websiteLabel, url)}
              {!readOnly && (
                <DetailAction label={t('auth:loginForm.removeWebsite')} icon={Trash} onClick={() => onExtrasChange({ ...extras, extraUrls: extras.extraUrls.filter((_, j) => j !== i) })} />
              )}
            </>
          }
        >
          {(id) => <input id={id} value={url} readOnly={readOnly} inputMode="url" dir="ltr" spellCheck={false} className={fieldClass()} onChange={(e) => setUrl(i, e.target.value)} />}
        </FormRow>
      ))}
      {!readOnly && (
        <div>
          <Button size="sm" icon={Plus} onClick={() => onExtrasChange({ ...extras, extraUrls: [...extras.extraUrls, ''] })}>
            {t('auth:loginForm.addWebsite')}
          </Button>
        </div>
      )}
      {(extras.fields.length > 0 || !readOnly) && (
        <fieldset className="flex flex-col gap-3" data-testid="custom-fields">
          <legend className="mb-1 text-[13px] font-medium text-fg-soft">{t('auth:loginForm.customFieldsLabel')}</legend>
          {extras.fields.map((field) => (
            <CustomFieldRow key={field.id} field={field} readOnly={readOnly} onChange={(change) => setField(field.id, change)}
              onRemove={() => onExtrasChange({ ...extras, fields: extras.fields.filter((f) => f.id !== field.id) })} />
          ))}
          {!readOnly && (
            <div>
              <Button size="sm" icon={Plus} onClick={() => onExtrasChange({ ...extras, fields: [...extras.fields, newVaultField('text')] })}>
                {t('auth:loginForm.addField')}
              </Button>
            </div>
          )}
          {extras.fields.some(isTextField) && <p className="text-xs text-fg-muted">{t('auth:loginForm.textFieldSearchable')}</p>}
        </fieldset>
      )}
    </div>
  )
}

function CustomFieldRow({ field, readOnly, onChange, onRemove }: {
  field: CustomField
  readOnly: boolean
  onChange: (change: Partial<CustomField>) => void
  onRemove: () => void
}) {
  const { t } = useTranslation(['auth', 'shell'])
  const name = field.label.trim() || t('shell:vaultItem.customField')
  const copy = field.value ? <CopyDetailAction field={name} text={field.value} /> : null
  return (
    <div className="flex flex-col gap-1.5 rounded-lg border border-divider p-2.5" data-testid="custom-field">
      <div className="flex items-center gap-1.5">
        <input
          aria-label={t('auth:loginForm.fieldNamePlaceholder')} placeholder={t('auth:loginForm.fieldNamePlaceholder')} value={field.label}
          readOnly={readOnly} className={`${fieldClass()} min-w-0 flex-1`} onChange={(e) => onChange({ label: e.target.value })}
        />
        <Select
          aria-label={t('auth:loginForm.fieldTypeLabel')}
          value={field.type}
          disabled={readOnly}
          options={[
            { value: 'text', label: t('auth:loginForm.fieldTypeText') },
            { value: 'hidden', label: t('auth:loginForm.fieldTypeHidden') },
          ]}
          onChange={(type) => onChange({ type })}
        />
        {!readOnly && <DetailAction label={t('auth:loginForm.removeField')} icon={Trash} onClick={onRemove} />}
      </div>
      {isTextField(field) ? (
        <div className="flex items-start gap-1">
          <textarea
            aria-label={name} rows={1} value={field.value} readOnly={readOnly} placeholder={t('auth:loginForm.fieldValuePlaceholder')}
            className={`${areaClass()} min-w-0 flex-1 resize-y`} onChange={(e) => onChange({ value: e.target.value })}
          />
          {copy}
        </div>
      ) : (
        <PasswordField label={name} value={field.value} readOnly={readOnly} onChange={(value) => onChange({ value })} actions={copy} />
      )}
    </div>
  )
}
