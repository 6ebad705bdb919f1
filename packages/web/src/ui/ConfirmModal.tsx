// A small question dialog: confirm or cancel, several choices, or a confirm with an
// extra destructive action. Each choice acts once, however often it is pressed.
import { Info, Warning, WarningCircle, type Icon } from '@phosphor-icons/react'
import { type ReactNode, useEffect, useRef } from 'react'
import { useTranslation } from 'react-i18next'
import { isComposing } from '@/lib/inputProbes'
import { Button, type ButtonVariant } from './Button'
import { Modal, ModalActions, ModalBody } from './Modal'

export type ConfirmVariant = 'danger' | 'warning' | 'info'

export interface ConfirmChoice {
  label: ReactNode
  onSelect: () => void
  icon?: Icon
}

export interface ConfirmModalProps {
  title: ReactNode
  body?: ReactNode
  confirmLabel?: ReactNode
  /** Null hides the cancel button. */
  cancelLabel?: ReactNode | null
  variant?: ConfirmVariant
  onConfirm?: () => void
  onClose: () => void
  onCancel?: () => void
  enterConfirms?: boolean
  extraAction?: { label: ReactNode; onSelect: () => void }
  footnote?: ReactNode
  titleIcon?: Icon
  choices?: ConfirmChoice[]
  confirmIcon?: Icon
  layer?: number
}

const VARIANT: Record<ConfirmVariant, { icon: Icon; iconClass: string; button: ButtonVariant; buttonClass: string }> = {
  danger: { icon: Warning, iconClass: 'text-danger', button: 'danger', buttonClass: '' },
  warning: { icon: WarningCircle, iconClass: 'text-warning', button: 'primary', buttonClass: '!bg-amber-500 hover:!bg-amber-600 !text-white' },
  info: { icon: Info, iconClass: 'text-accent', button: 'primary', buttonClass: '' },
}

export function ConfirmModal({
  title, body, confirmLabel, cancelLabel, variant = 'danger', onConfirm, onClose, onCancel, enterConfirms, extraAction,
  footnote, titleIcon, choices, confirmIcon, layer,
}: ConfirmModalProps) {
  const { t } = useTranslation('common')
  const look = VARIANT[variant]
  const settled = useRef(false)
  const cancelRef = useRef<HTMLButtonElement>(null)

  // Runs one choice and closes; later presses (double clicks, repeated keys) do nothing.
  const settle = (action?: () => void, close: () => void = onClose) => {
    if (settled.current) return
    settled.current = true
    action?.()
    close()
  }
  const confirm = () => settle(onConfirm)
  const cancel = () => settle(undefined, onCancel ?? onClose)
  const extra = () => extraAction && settle(extraAction.onSelect)

  const latest = useRef({ confirm, extra })
  latest.current = { confirm, extra }
  useEffect(() => {
    if (!enterConfirms) return
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Enter' || e.repeat || isComposing(e) || e.defaultPrevented) return
      if (cancelRef.current && document.activeElement === cancelRef.current) return
      e.preventDefault()
      e.stopPropagation()
      if (e.shiftKey) latest.current.extra()
      else latest.current.confirm()
    }
    window.addEventListener('keydown', onKeyDown, true)
    return () => window.removeEventListener('keydown', onKeyDown, true)
  }, [enterConfirms])

  const cancelButton = cancelLabel !== null && (
    <Button ref={cancelRef} variant="secondary" onClick={cancel} data-ml-choice="cancel">
      {cancelLabel ?? t('actions.cancel')}
    </Button>
  )
  const hint = (keys: string) =>
    enterConfirms && <kbd className="ml-hover-only ms-1 font-sans text-xs opacity-70">{keys}</kbd>

  return (
    <Modal
      onClose={cancel}
      title={title}
      icon={titleIcon ?? look.icon}
      iconClassName={look.iconClass}
      width="sm"
      layer={layer}
    >
      {body && <ModalBody className="pt-2">{body}</ModalBody>}
      {choices ? (
        <ModalActions stacked>
          {choices.map((c, i) => (
            <Button
              key={i}
              variant={i === 0 ? look.button : 'secondary'}
              className={i === 0 ? look.buttonClass : ''}
              icon={c.icon ?? false}
              onClick={() => settle(c.onSelect)}
              data-ml-choice={`choice-${i}`}
            >
              {c.label}
            </Button>
          ))}
          {cancelButton}
        </ModalActions>
      ) : (
        <ModalActions stacked={Boolean(extraAction)}>
          {!extraAction && cancelButton}
          <Button
            variant={look.button}
            className={look.buttonClass}
            icon={confirmIcon ?? false}
            onClick={confirm}
            data-ml-choice="confirm"
          >
            {confirmLabel ?? t('actions.confirm')}
            {hint('↵')}
          </Button>
          {extraAction && (
            <Button variant="dangerSoft" onClick={extra} data-ml-choice="extra">
              {extraAction.label}
              {hint('⇧↵')}
            </Button>
          )}
          {extraAction && cancelButton}
        </ModalActions>
      )}
      {footnote && <p className="ml-hover-only px-6 pb-4 text-xs text-fg-muted">{footnote}</p>}
    </Modal>
  )
}
