// The password and passphrase generator. It starts from the stored generator settings and saves
// every change back (they sync), drawing a new result on each change; the result itself is
// never stored, only copied or handed to the field that asked for it.
import { ArrowsClockwise } from '@phosphor-icons/react'
import { englishWordlist } from '@marrowleaf/crypto'
import { useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { getSettings, updateSettings } from '@/store/userSettings'
import {
  type PwGenSettings,
  type Strength,
  generatePassphrase,
  generatePassword,
  passphraseEntropy,
  passphraseOptionsOf,
  passwordEntropy,
  passwordOptionsOf,
  strengthOf,
} from '@/store/userSettingsShape'
import { Button } from '@/ui/Button'
import { CopyDetailAction } from '@/ui/itemDetails'
import { Modal, ModalActions, ModalBody } from '@/ui/Modal'
import { NumberStepper } from '@/ui/NumberStepper'
import { SegmentedControl } from '@/ui/SegmentedControl'
import { Switch } from '@/ui/Switch'
import { ColoredPassword } from './ColoredPassword'

export interface PasswordGeneratorModalProps {
  /** Given when a field asked: the "Use" button hands it the result. */
  onGenerate?: (value: string) => void
  onClose(): void
}

const LENGTH_PRESETS = [12, 16, 20, 32, 64]
const WORD_PRESETS = [4, 8, 12, 16, 20]
const SEPARATORS: PwGenSettings['separator'][] = ['-', '.', '_', ' ']
const STRENGTH_KEY: Record<Strength, string> = {
  weak: 'auth:loginForm.strengthWeak',
  fair: 'auth:loginForm.strengthFair',
  strong: 'auth:loginForm.strengthStrong',
  veryStrong: 'auth:loginForm.strengthVeryStrong',
}
const STRENGTH_SEGMENTS: Record<Strength, number> = { weak: 1, fair: 2, strong: 3, veryStrong: 4 }
const STRENGTH_COLOUR: Record<Strength, string> = { weak: 'bg-danger', fair: 'bg-warning', strong: 'bg-success', veryStrong: 'bg-success' }

function draw(s: PwGenSettings): string {
  return s.mode === 'passphrase' ? generatePassphrase(passphraseOptionsOf(s), englishWordlist) : generatePassword(passwordOptionsOf(s))
}

function entropyOf(s: PwGenSettings): number {
  return s.mode === 'passphrase' ? passphraseEntropy(passphraseOptionsOf(s), englishWordlist.length) : passwordEntropy(passwordOptionsOf(s))
}

const clampLength = (n: number) => Math.min(64, Math.max(8, Math.round(n)))

export function PasswordGeneratorModal({ onGenerate, onClose }: PasswordGeneratorModalProps) {
  const { t } = useTranslation(['auth', 'common'])
  const [gen, setGen] = useState<PwGenSettings>(() => getSettings().pwGen)
  const [result, setResult] = useState(() => draw(gen))
  const [lengthText, setLengthText] = useState(String(gen.length))

  const change = (patch: Partial<PwGenSettings>) => {
    const next = { ...gen, ...patch }
    setGen(next)
    setResult(draw(next))
    if ('length' in patch) setLengthText(String(next.length))
    updateSettings((s) => ({ ...s, pwGen: next }))
  }
  const commitLength = () => {
    const n = Number(lengthText)
    if (Number.isFinite(n) && lengthText.trim() !== '') change({ length: clampLength(n) })
    else setLengthText(String(gen.length))
  }
  const bits = useMemo(() => entropyOf(gen), [gen])
  const strength = strengthOf(bits)
  const passphrase = gen.mode === 'passphrase'

  return (
    <Modal title={t('auth:loginForm.generatePassword')} onClose={onClose} width="md">
      <ModalBody>
        <div className="flex flex-col gap-4" data-testid="password-generator">
          <SegmentedControl
            value={gen.mode}
            block
            onChange={(mode) => change({ mode })}
            options={[
              { value: 'password', label: t('auth:loginForm.passwordLabel') },
              { value: 'passphrase', label: t('auth:loginForm.modePassphrase') },
            ]}
          />
          <div className="flex items-start gap-2 rounded-lg bg-surface-2 p-3">
            <output data-testid="generated-password" className="min-w-0 flex-1 text-base" aria-live="polite">
              <ColoredPassword password={result} />
            </output>
            <CopyDetailAction field={passphrase ? t('auth:loginForm.modePassphrase') : t('auth:loginForm.passwordLabel')} text={result} />
            <Button variant="secondary" size="sm" icon={ArrowsClockwise} onClick={() => setResult(draw(gen))}>
              {t('auth:loginForm.regenerate')}
            </Button>
          </div>
          <div data-testid="password-strength" data-strength={strength}>
            <div className="flex gap-1" aria-hidden="true">
              {[1, 2, 3, 4].map((i) => (
                <span key={i} className={`h-1.5 flex-1 rounded ${i <= STRENGTH_SEGMENTS[strength] ? STRENGTH_COLOUR[strength] : 'bg-divider'}`} />
              ))}
            </div>
            <p className="mt-1 text-xs text-fg-muted">
              {t('auth:loginForm.strengthBits', { label: t(STRENGTH_KEY[strength]), count: Math.round(bits) })}
            </p>
          </div>
          {!passphrase ? (
            <>
              <div className="flex flex-col gap-1">
                <label className="text-sm font-medium" htmlFor="pwgen-length">
                  {t('auth:loginForm.lengthLabel')}
                </label>
                <div className="flex items-center gap-2">
                  <input
                    type="range" min={8} max={64} value={gen.length} aria-label={t('auth:loginForm.lengthLabel')} className="flex-1"
                    onChange={(e) => change({ length: clampLength(Number(e.target.value)) })}
                  />
                  <input
                    id="pwgen-length" type="number" min={8} max={64} value={lengthText} className="w-16 rounded border border-border bg-surface px-2 py-1 text-sm"
                    onChange={(e) => setLengthText(e.target.value)}
                    onBlur={commitLength}
                    onKeyDown={(e) => e.key === 'Enter' && commitLength()}
                  />
                </div>
                <div className="flex gap-1">
                  {LENGTH_PRESETS.map((n) => (
                    <Button key={n} size="sm" variant={gen.length === n ? 'primary' : 'secondary'} icon={false} onClick={() => change({ length: n })}>
                      {n}
                    </Button>
                  ))}
                </div>
              </div>
              <div className="flex flex-col gap-1">
                <span className="text-sm font-medium">{t('auth:loginForm.lettersLabel')}</span>
                <div className="flex gap-4">
                  <Switch label="a-z" checked={gen.lowercase} disabled={gen.lowercase && !gen.uppercase} onChange={(lowercase) => change({ lowercase })} />
                  <Switch label="A-Z" checked={gen.uppercase} disabled={gen.uppercase && !gen.lowercase} onChange={(uppercase) => change({ uppercase })} />
                </div>
                <p className="text-xs text-fg-muted">{t('auth:loginForm.lettersHint')}</p>
              </div>
              <div className="flex gap-6">
                <NumberStepper
                  label={t('auth:loginForm.digitsLabel')} min={0} max={9}
                  value={gen.numbers ? gen.exactNumbers : 0}
                  onChange={(n) => change(n === 0 ? { numbers: false } : { numbers: true, exactNumbers: n })}
                />
                <NumberStepper
                  label={t('auth:loginForm.symbolsLabel')} min={0} max={9}
                  value={gen.symbols ? gen.exactSymbols : 0}
                  onChange={(n) => change(n === 0 ? { symbols: false } : { symbols: true, exactSymbols: n })}
                />
              </div>
              <p className="text-xs text-fg-muted">{t('auth:loginForm.ambiguousHint')}</p>
            </>
          ) : (
            <>
              <div className="flex flex-col gap-1">
                <span className="text-sm font-medium">{t('auth:loginForm.wordsLabel')}</span>
                <div className="flex items-center gap-2">
                  <input
                    type="range" min={3} max={20} value={gen.words} aria-label={t('auth:loginForm.wordsLabel')} className="flex-1"
                    onChange={(e) => change({ words: Number(e.target.value) })}
                  />
                  <span className="w-8 text-end text-sm tabular-nums">{gen.words}</span>
                </div>
                <div className="flex gap-1">
                  {WORD_PRESETS.map((n) => (
                    <Button key={n} size="sm" variant={gen.words === n ? 'primary' : 'secondary'} icon={false} onClick={() => change({ words: n })}>
                      {n}
                    </Button>
                  ))}
                </div>
              </div>
              <SegmentedControl
                label={t('auth:loginForm.separatorLabel')}
                value={gen.separator}
                onChange={(separator) => change({ separator })}
                options={SEPARATORS.map((sep) => ({ value: sep, label: sep === ' ' ? t('auth:loginForm.separatorSpace') : sep }))}
              />
              <div className="flex flex-col gap-2">
                <span className="text-sm font-medium">{t('auth:loginForm.optionsLabel')}</span>
                <Switch label={t('auth:loginForm.capitalizeWord')} checked={gen.capitalize} onChange={(capitalize) => change({ capitalize })} />
                <Switch label={t('auth:loginForm.addNumber')} checked={gen.addNumber} onChange={(addNumber) => change({ addNumber })} />
                <Switch label={t('auth:loginForm.addSymbol')} checked={gen.addSymbol} onChange={(addSymbol) => change({ addSymbol })} />
              </div>
              <p className="text-xs text-fg-muted">{t('auth:loginForm.passphraseHint')}</p>
            </>
          )}
        </div>
      </ModalBody>
      {onGenerate && (
        <ModalActions>
          <Button
            variant="primary"
            icon={false}
            onClick={() => {
              onGenerate(result)
              onClose()
            }}
          >
            {passphrase ? t('auth:loginForm.usePassphrase') : t('auth:loginForm.usePassword')}
          </Button>
        </ModalActions>
      )}
    </Modal>
  )
}
