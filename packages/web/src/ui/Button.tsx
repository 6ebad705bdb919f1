// Buttons: the action presets, icon buttons with their tooltips, close and soft buttons.
import {
  ArrowClockwise, ArrowLeft, ArrowRight, ArrowsClockwise, Check, CheckCircle, Copy, DownloadSimple, Eye, EyeSlash,
  type Icon, MagnifyingGlass, PencilSimple, Plus, Sparkle, Trash, UploadSimple, X, ArrowSquareOut, ArrowCounterClockwise,
  FloppyDisk, Export, TextT, MinusCircle,
} from '@phosphor-icons/react'
import { type ButtonHTMLAttributes, type ReactNode, forwardRef } from 'react'
import { useTranslation } from 'react-i18next'
import { Tooltip, type TooltipPosition } from './Tooltip'

export type ButtonVariant = 'primary' | 'secondary' | 'accent' | 'danger' | 'dangerSoft'

export interface ActionPreset {
  /** Label key under `common:actions.`; none for icon-and-text presets whose screen gives the text. */
  label: string | null
  variant: ButtonVariant
  icon: Icon
}

export const ACTION_PRESETS = {
  save: { label: 'save', variant: 'primary', icon: FloppyDisk },
  add: { label: 'add', variant: 'primary', icon: Plus },
  create: { label: 'create', variant: 'primary', icon: Plus },
  done: { label: 'done', variant: 'primary', icon: Check },
  finish: { label: null, variant: 'primary', icon: CheckCircle },
  confirm: { label: 'confirm', variant: 'primary', icon: Check },
  apply: { label: null, variant: 'primary', icon: Check },
  next: { label: 'next', variant: 'primary', icon: ArrowRight },
  restore: { label: null, variant: 'primary', icon: ArrowCounterClockwise },
  delete: { label: 'delete', variant: 'danger', icon: Trash },
  remove: { label: 'remove', variant: 'danger', icon: MinusCircle },
  cancel: { label: 'cancel', variant: 'secondary', icon: X },
  back: { label: 'back', variant: 'secondary', icon: ArrowLeft },
  edit: { label: 'edit', variant: 'secondary', icon: PencilSimple },
  rename: { label: 'rename', variant: 'secondary', icon: TextT },
  copy: { label: 'copy', variant: 'secondary', icon: Copy },
  search: { label: 'search', variant: 'secondary', icon: MagnifyingGlass },
  open: { label: null, variant: 'secondary', icon: ArrowSquareOut },
  view: { label: null, variant: 'secondary', icon: Eye },
  hide: { label: null, variant: 'secondary', icon: EyeSlash },
  download: { label: null, variant: 'secondary', icon: DownloadSimple },
  import: { label: null, variant: 'secondary', icon: UploadSimple },
  export: { label: null, variant: 'secondary', icon: Export },
  generate: { label: null, variant: 'accent', icon: Sparkle },
  regenerate: { label: null, variant: 'secondary', icon: ArrowsClockwise },
  retry: { label: null, variant: 'secondary', icon: ArrowClockwise },
} as const satisfies Record<string, ActionPreset>

export type ButtonAction = keyof typeof ACTION_PRESETS

const VARIANT_CLASSES: Record<ButtonVariant, string> = {
  primary: 'bg-accent-fill text-on-accent hover:bg-accent-fill-hover shadow-sm',
  secondary: 'bg-surface-2 text-fg border border-divider hover:bg-surface-0 shadow-xs',
  accent: 'bg-accent/12 text-accent hover:bg-accent/18',
  danger: 'bg-danger text-white hover:brightness-95 shadow-sm dark:text-surface-0',
  dangerSoft: 'bg-danger/10 text-danger hover:bg-danger/16',
}

export const buttonClasses = (variant: ButtonVariant, size: 'md' | 'sm' = 'md') =>
  `inline-flex shrink-0 items-center justify-center gap-1.5 rounded-lg font-medium select-none transition-colors ` +
  `focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent ` +
  `disabled:pointer-events-none disabled:opacity-45 ${size === 'md' ? 'h-9 px-3.5 text-sm' : 'h-7 px-2.5 text-[13px]'} ${VARIANT_CLASSES[variant]}`

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  action?: ButtonAction
  variant?: ButtonVariant
  /** An icon of its own, or false for none; a preset brings its icon. */
  icon?: Icon | false
  size?: 'md' | 'sm'
  children?: ReactNode
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { action, variant, icon, size = 'md', children, className = '', type = 'button', ...rest },
  ref,
) {
  const { t } = useTranslation('common')
  const preset = action ? ACTION_PRESETS[action] : undefined
  const IconComp = icon === false ? null : (icon ?? preset?.icon ?? null)
  const label = children ?? (preset?.label ? t(`actions.${preset.label}`) : null)
  return (
    <button ref={ref} type={type} className={`${buttonClasses(variant ?? preset?.variant ?? 'secondary', size)} ${className}`} {...rest}>
      {IconComp && <IconComp aria-hidden="true" size={size === 'md' ? 16 : 14} weight="bold" className="shrink-0" />}
      {label}
    </button>
  )
})

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'children'> {
  label: string
  icon: Icon
  tone?: 'quiet' | 'danger' | 'accent'
  tooltipPosition?: TooltipPosition
  /** A shortcut shown in the tooltip. */
  keys?: string
}

const TONE_CLASSES = {
  quiet: 'text-fg-muted hover:text-fg hover:bg-fg/8',
  danger: 'text-fg-muted hover:text-danger hover:bg-danger/10',
  accent: 'text-accent hover:bg-accent/12',
}

/** A 32 x 32 px icon button; its label is the accessible name and the tooltip. */
export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { label, icon: IconComp, tone = 'quiet', tooltipPosition = 'below', keys, className = '', type = 'button', ...rest },
  ref,
) {
  return (
    <Tooltip label={label} keys={keys} position={tooltipPosition}>
      <button
        ref={ref}
        type={type}
        aria-label={label}
        className={`inline-flex size-8 shrink-0 items-center justify-center rounded-lg transition-colors focus-visible:outline-2 focus-visible:outline-accent disabled:pointer-events-none disabled:opacity-40 ${TONE_CLASSES[tone]} ${className}`}
        {...rest}
      >
        <IconComp aria-hidden="true" size={18} />
      </button>
    </Tooltip>
  )
})

/** The close button of dialogs and panels. */
export function CloseButton({ onClick, className }: { onClick: () => void; className?: string }) {
  const { t } = useTranslation('common')
  return <IconButton label={t('actions.close')} icon={X} onClick={onClick} className={className} />
}

/** A quiet text button for secondary actions inside panels. */
export const SoftButton = forwardRef<HTMLButtonElement, ButtonHTMLAttributes<HTMLButtonElement> & { icon?: Icon }>(
  function SoftButton({ icon: IconComp, children, className = '', type = 'button', ...rest }, ref) {
    return (
      <button
        ref={ref}
        type={type}
        className={`inline-flex h-8 items-center gap-1.5 rounded-lg px-2.5 text-sm text-fg-soft transition-colors hover:bg-fg/6 hover:text-fg focus-visible:outline-2 focus-visible:outline-accent disabled:opacity-45 ${className}`}
        {...rest}
      >
        {IconComp && <IconComp aria-hidden="true" size={16} />}
        {children}
      </button>
    )
  },
)
