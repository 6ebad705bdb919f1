// The card form: the number kept to its network's length and masked unless focused or
// revealed, the expiry as month and year, the security code masked.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { PasswordField } from '@/security/PasswordField'
import { type CardBody, cardBrand } from '@/store/bodies/sshKeyBody'
import { CopyDetailAction, VaultFieldAction } from '@/ui/itemDetails'
import { Select } from '@/ui/Select'
import { FormRow, fieldClass } from './VaultFormParts'
import {
  cardNumberTooShort, cardTitle, cleanCardholder, cleanCvv, cutCardNumber, expiryYearOptions, groupCardNumber,
  expiryMonthOptions, isCardExpired, maskCardNumberInForm, shownExpiryYear,
} from './vaultForms'

export interface CardFormProps {
  title: string
  body: CardBody
  readOnly: boolean
  onTitleChange: (title: string) => void
  onBodyChange: (body: CardBody) => void
  now?: Date
}

export function CardForm({ title, body, readOnly, onTitleChange, onBodyChange, now = new Date() }: CardFormProps) {
  const { t } = useTranslation(['common'])
  const set = (change: Partial<CardBody>) => onBodyChange({ ...body, ...change })
  const [focused, setFocused] = useState(false)
  const [revealed, setRevealed] = useState(false)
  const digits = body.cardNumber.replace(/\D/g, '')
  const brand = cardBrand(digits)
  const short = cardNumberTooShort(digits)
  const numberLabel = t('common:cardForm.cardNumber')
  const shown = focused || revealed ? groupCardNumber(digits) : maskCardNumberInForm(digits)
  const year = shownExpiryYear(body.expYear)
  const copy = (field: string, text: string) => (text ? <CopyDetailAction field={field} text={text} /> : null)
  return (
    <div className="flex flex-col gap-4" data-testid="card-form">
      <FormRow label={t('common:cardForm.cardholderName')} actions={copy(t('common:cardForm.cardholderName'), body.cardholderName)}>
        {(id) => (
          <input id={id} value={body.cardholderName} readOnly={readOnly} autoComplete="off" className={fieldClass()}
            onChange={(e) => set({ cardholderName: cleanCardholder(e.target.value) })} />
        )}
      </FormRow>
      <FormRow
        label={numberLabel}
        actions={
          <>
            <VaultFieldAction kind="reveal" field={numberLabel} revealed={revealed} onToggle={setRevealed} />
            {copy(numberLabel, digits)}
          </>
        }
        hint={
          <>
            <span data-testid="card-brand">{brand || t('common:cardForm.unknownNetwork')}</span>
            {short && <span className="text-warning"> · {t('common:cardForm.numberTooShort', { digits: short.count, expected: short.expected })}</span>}
          </>
        }
      >
        {(id) => (
          <input
            id={id} value={shown} readOnly={readOnly} inputMode="numeric" autoComplete="off" dir="ltr" data-testid="card-number"
            className={fieldClass(true)}
            onFocus={() => setFocused(true)}
            onBlur={() => {
              setFocused(false)
              if (readOnly || title.trim()) return
              const suggested = cardTitle(digits, (key, values) => t(key, values))
              if (suggested) onTitleChange(suggested)
            }}
            onChange={(e) => set({ cardNumber: cutCardNumber(e.target.value) })}
          />
        )}
      </FormRow>
      <div className="flex flex-col gap-1.5">
        <span className="text-[13px] font-medium text-fg-soft">{t('common:cardForm.expiry')}</span>
        <div className="flex items-center gap-2">
          <Select
            aria-label={t('common:cardForm.monthLabel')}
            value={body.expMonth}
            disabled={readOnly}
            options={[{ value: '', label: t('common:cardForm.monthPlaceholder') }, ...expiryMonthOptions(body.expMonth).map((m) => ({ value: m, label: m }))]}
            onChange={(expMonth) => set({ expMonth })}
          />
          <span aria-hidden="true" className="text-fg-muted">/</span>
          <Select
            aria-label={t('common:cardForm.yearLabel')}
            value={year}
            disabled={readOnly}
            options={[{ value: '', label: t('common:cardForm.yearPlaceholder') }, ...expiryYearOptions(now, body.expYear).map((y) => ({ value: y, label: y }))]}
            onChange={(expYear) => set({ expYear })}
          />
        </div>
        {isCardExpired(body.expMonth, body.expYear, now) && <p className="text-xs text-warning">{t('common:cardForm.expiredHint')}</p>}
      </div>
      <PasswordField
        label={t('common:cardForm.cvv')} value={body.cvv} readOnly={readOnly} mono inputMode="numeric" maxLength={4}
        clean={cleanCvv} onChange={(cvv) => set({ cvv })} actions={copy(t('common:cardForm.cvv'), body.cvv)}
      />
      <FormRow label={t('common:cardForm.billingZip')} actions={copy(t('common:cardForm.billingZip'), body.billingZip)}>
        {(id) => <input id={id} value={body.billingZip} readOnly={readOnly} autoComplete="off" className={fieldClass()} onChange={(e) => set({ billingZip: e.target.value })} />}
      </FormRow>
    </div>
  )
}
