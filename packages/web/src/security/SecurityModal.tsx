// The security dialog: the PIN, Lock and Phrase tabs, shown as a dialog or embedded in the
// settings window. The chosen tab is remembered; the reason "protect" (opened from an item's
// "Protect" without a PIN) starts on the PIN tab with a note on why a PIN is needed.
import { type ReactNode, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { readPref, writePref } from '@/lib/localPrefs'
import { Modal } from '@/ui/Modal'
import { SegmentedControl } from '@/ui/SegmentedControl'
import { LockTab } from './LockTab'
import { PhraseTab } from './PhraseTab'
import { getSettings } from '@/store/userSettings'
import { hasPin, pinVerifierTag } from './pinVerifier'
import { PinTab } from './PinTab'

export type SecurityTab = 'pin' | 'biometric' | 'phrase'
export const SECURITY_TAB_KEY = 'marrowleaf.security.tab'
const TABS: SecurityTab[] = ['pin', 'biometric', 'phrase']

export interface SecurityModalProps {
  phrase: string | null
  onClose(): void
  onOpenCustody?(): void
  defaultTab?: SecurityTab
  reason?: 'protect'
  accountKey?: string | null
  embedded?: boolean
  /** The Phrase tab's content; absent until it is built. */
  phraseTab?: ReactNode
}

function rememberedTab(): SecurityTab | null {
  const v = readPref(SECURITY_TAB_KEY)
  return TABS.includes(v as SecurityTab) ? (v as SecurityTab) : null
}

export function SecurityModal({ phrase, onClose, onOpenCustody, defaultTab, reason, accountKey, embedded, phraseTab }: SecurityModalProps) {
  const { t } = useTranslation(['security', 'notes'])
  const [tab, setTabState] = useState<SecurityTab>(() =>
    reason === 'protect' ? 'pin' : (defaultTab ?? rememberedTab() ?? 'pin'),
  )
  // "Set a PIN" from the Lock tab comes back there once a PIN exists.
  const [returnToLock, setReturnToLock] = useState(false)
  const setTab = (next: SecurityTab) => {
    writePref(SECURITY_TAB_KEY, next)
    setTabState(next)
  }
  const options = [
    { value: 'pin' as const, label: t('modal.tabPin') },
    { value: 'biometric' as const, label: t('modal.tabBiometricShort') },
    { value: 'phrase' as const, label: t('modal.tabPhraseShort') },
  ]
  return (
    <Modal onClose={onClose} title={t('notes:settings.securityLabel')} embedded={embedded} width="lg" label={t('notes:settings.securityLabel')}>
      <div className="flex flex-col gap-4 p-4" data-security-tab={tab}>
        <SegmentedControl value={tab} options={options} onChange={setTab} label={t('notes:settings.securityLabel')} block />
        {tab === 'pin' && (
          <PinTab
            phrase={phrase}
            reason={reason}
            onCreated={() => {
              if (returnToLock) {
                setReturnToLock(false)
                setTab('biometric')
              }
            }}
          />
        )}
        {tab === 'biometric' && (
          <div data-setting="security.biometric">
            <LockTab
              phrase={phrase}
              onSetUpPin={() => {
                setReturnToLock(true)
                setTab('pin')
              }}
            />
          </div>
        )}
        {tab === 'phrase' && (
          <div data-setting={phrase && !phraseTab ? undefined : 'security.phrase'}>
            {phraseTab ??
              (phrase && (
                <PhraseTab
                  phrase={phrase}
                  accountKey={accountKey ?? ''}
                  pinTimeoutMinutes={getSettings().pinTimeoutMinutes}
                  hasPin={hasPin()}
                  verifierTag={pinVerifierTag()}
                  onOpenCustody={onOpenCustody}
                  onForgotPin={() => setTab('pin')}
                />
              ))}
          </div>
        )}
      </div>
    </Modal>
  )
}
