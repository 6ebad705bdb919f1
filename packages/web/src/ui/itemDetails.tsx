// The blocks of typed items (contacts, bookmarks, logins, cards, SSH keys): the
// header with its tile, detail sections of labelled rows with their actions
// (copy, reveal, download, open), outside links, multi-line text, and the foot of
// a form with the require-PIN box and the save and cancel buttons.
import { Check, Copy, DownloadSimple, Eye, EyeSlash, type Icon, Question } from '@phosphor-icons/react'
import {
  type AnchorHTMLAttributes, type ButtonHTMLAttributes, Children, type HTMLAttributes, type ReactNode, forwardRef, useId, useState,
} from 'react'
import { useTranslation } from 'react-i18next'
import { isDesktop } from '@/native/bridge'
import { PinInfoModal } from './PinInfoModal'
import { openableAddress, outsideLinkProps } from '@/lib/openExternal'
import { Button } from './Button'
import { CheckboxField } from './Checkbox'
import type { LabelColor } from './ColorPicker'
import { Tooltip, type TooltipPosition } from './Tooltip'
import { useCopy } from './useCopy'

/** Whether children hold anything that renders (false, null and empty lists do not). */
export function hasContent(children: ReactNode): boolean {
  return Children.toArray(children).length > 0
}

/** The address a link opens, or null when the opener would refuse it. */
export function linkTarget(address: string): string | null {
  return openableAddress(address, isDesktop() || typeof location === 'undefined' ? undefined : location.origin)
}

// ——— Header ———

export interface ItemTileProps {
  /** The drawing shown when there is no picture (a card, a key, a globe …). */
  icon?: Icon
  /** A picture (site icon, contact photo); the icon or the initials stand in while it is missing or broken. */
  src?: string | null
  /** Letters shown when there is neither picture nor icon. */
  initials?: string
  /** A label colour of the item; the accent colour otherwise. */
  color?: LabelColor
  size?: 'md' | 'lg'
  /** Makes the tile a button (a contact's photo opens in the viewer); `label` names it. */
  onClick?: () => void
  label?: string
}

export function ItemTile({ icon: IconComp, src, initials, color, size = 'md', onClick, label }: ItemTileProps) {
  const [brokenSrc, setBrokenSrc] = useState<string | null>(null)
  const px = size === 'lg' ? 56 : 40
  const picture = src && brokenSrc !== src ? src : null
  const look = color
    ? { color: `var(--ml-label-${color}-ink)`, background: `var(--ml-label-${color}-tint)` }
    : undefined
  const inner = picture ? (
    <img src={picture} alt="" draggable={false} onError={() => setBrokenSrc(picture)} className="size-full object-cover" />
  ) : IconComp ? (
    <IconComp aria-hidden="true" size={Math.round(px * 0.5)} weight="duotone" />
  ) : (
    <span aria-hidden="true" className={`font-semibold uppercase ${size === 'lg' ? 'text-lg' : 'text-sm'}`}>{initials?.slice(0, 2)}</span>
  )
  const classes =
    `flex shrink-0 items-center justify-center overflow-hidden rounded-xl ${color ? '' : 'bg-accent/12 text-accent'} ` +
    `${size === 'lg' ? 'size-14' : 'size-10'}`
  if (onClick) {
    return (
      <button
        type="button"
        aria-label={label}
        onClick={onClick}
        style={look}
        className={`${classes} transition-opacity hover:opacity-85 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent`}
      >
        {inner}
      </button>
    )
  }
  return (
    <span style={look} className={classes}>
      {inner}
    </span>
  )
}

export interface ItemFormHeaderProps {
  /** Usually an `ItemTile`. */
  tile?: ReactNode
  title: ReactNode
  /** The item's kind, or a contact's job and company. */
  subtitle?: ReactNode
  /** Shows Edit (unless read-only). */
  onEdit?: () => void
  readOnly?: boolean
  /** Further buttons after Edit. */
  actions?: ReactNode
}

/** The head of an item's read view: tile, title, subtitle and Edit. */
export function ItemFormHeader({ tile, title, subtitle, onEdit, readOnly, actions }: ItemFormHeaderProps) {
  return (
    <header className="flex items-center gap-3">
      {tile}
      <div className="min-w-0 flex-1">
        {/* Isolated, so a title in another script keeps its own order but sits at the layout's start. */}
        <h2 className="truncate text-lg font-semibold text-fg"><bdi>{title}</bdi></h2>
        {subtitle && <p className="truncate text-[13px] text-fg-muted"><bdi>{subtitle}</bdi></p>}
      </div>
      {(actions || (onEdit && !readOnly)) && (
        <div className="flex shrink-0 items-center gap-1.5">
          {onEdit && !readOnly && <Button action="edit" size="sm" onClick={onEdit} />}
          {actions}
        </div>
      )}
    </header>
  )
}

// ——— Sections and rows ———

export interface DetailSectionProps {
  title?: ReactNode
  icon?: Icon
  /** `DetailRow`s; a section whose rows are all left out is not shown. */
  children?: ReactNode
}

export function DetailSection({ title, icon: IconComp, children }: DetailSectionProps) {
  const id = useId()
  if (!hasContent(children)) return null
  return (
    <section aria-labelledby={title ? id : undefined} className="flex flex-col gap-1.5">
      {title && (
        <h3 id={id} className="flex items-center gap-1.5 px-1 text-xs font-semibold tracking-wide text-fg-muted uppercase">
          {IconComp && <IconComp aria-hidden="true" size={14} />}
          {title}
        </h3>
      )}
      <dl className="divide-y divide-divider overflow-hidden rounded-xl border border-divider bg-surface-2">{children}</dl>
    </section>
  )
}

export interface DetailRowProps {
  label: ReactNode
  /** The value; plain text is isolated in its own direction (`dir`). */
  children: ReactNode
  /** Buttons at the row's end: `CopyDetailAction`, `DetailAction`, `VaultFieldAction`. */
  actions?: ReactNode
  /** A quiet line under the value. */
  hint?: ReactNode
  mono?: boolean
  /** Direction of a plain-text value: "ltr" for numbers, keys and addresses. */
  dir?: 'auto' | 'ltr'
}

export function DetailRow({ label, children, actions, hint, mono, dir = 'auto' }: DetailRowProps) {
  return (
    <div className="grid min-h-12 grid-cols-[minmax(0,1fr)_auto] items-center gap-x-3 px-3.5 py-2.5">
      <dt className="col-start-1 text-xs font-medium text-fg-muted">{label}</dt>
      <dd className={`col-start-1 min-w-0 break-words text-fg ${mono ? 'font-mono text-[13px] tracking-wide' : 'text-sm'}`}>
        {typeof children === 'string' ? <bdi dir={dir}>{children}</bdi> : children}
      </dd>
      {hint && <dd className="col-start-1 mt-1 text-xs text-fg-muted">{hint}</dd>}
      {actions && (
        <dd className="col-start-2 row-span-3 row-start-1 flex items-center gap-0.5">{actions}</dd>
      )}
    </div>
  )
}

/** Multi-line text (notes): line breaks kept, each paragraph in its own direction. */
export function DetailText({ children, className = '' }: { children: string; className?: string }) {
  return (
    <div dir="auto" className={`text-start text-sm leading-relaxed break-words whitespace-pre-wrap text-fg [unicode-bidi:plaintext] ${className}`}>
      {children}
    </div>
  )
}

/**
 * A stored body its form cannot read (damaged, or written by a newer version): shown as it is,
 * read-only, so nothing of it is lost and no save writes over it.
 */
export function DamagedBody({ body }: { body: string }) {
  const { t } = useTranslation('shell')
  const id = useId()
  return (
    <div className="flex flex-col gap-2" data-testid="damaged-body">
      <p id={id} role="alert" className="rounded-lg border border-warning/40 bg-warning/10 px-3 py-2 text-sm text-fg">
        {t('itemBody.damaged')}
      </p>
      <textarea
        readOnly
        aria-describedby={id}
        aria-label={t('itemBody.storedText')}
        value={body}
        dir="auto"
        rows={8}
        spellCheck={false}
        className="w-full rounded-lg border border-divider bg-surface-2 px-3 py-2 font-mono text-[13px] text-fg outline-none focus:border-accent"
      />
    </div>
  )
}

// ——— Row actions ———

type ActionTone = 'quiet' | 'success'

const actionClasses = (tone: ActionTone, wide: boolean) =>
  `inline-flex h-8 shrink-0 items-center justify-center gap-1.5 rounded-lg text-[13px] font-medium transition-colors ` +
  `focus-visible:outline-2 focus-visible:outline-accent disabled:pointer-events-none disabled:opacity-40 ` +
  `${wide ? 'px-2.5' : 'w-8'} ${tone === 'success' ? 'text-success bg-success/10' : 'text-fg-muted hover:bg-fg/8 hover:text-fg'}`

interface ActionButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'children'> {
  label: string
  icon: Icon
  tone?: ActionTone
  /** Shows the label beside the icon. */
  wide?: boolean
  tooltipPosition?: TooltipPosition
}

const ActionButton = forwardRef<HTMLButtonElement, ActionButtonProps>(function ActionButton(
  { label, icon: IconComp, tone = 'quiet', wide = false, tooltipPosition = 'above', type = 'button', ...rest },
  ref,
) {
  const button = (
    <button ref={ref} type={type} aria-label={wide ? undefined : label} className={actionClasses(tone, wide)} {...rest}>
      <IconComp aria-hidden="true" size={wide ? 15 : 17} weight={tone === 'success' ? 'bold' : 'regular'} />
      {wide && <span>{label}</span>}
    </button>
  )
  return wide ? button : <Tooltip label={label} position={tooltipPosition}>{button}</Tooltip>
})

export interface DetailActionProps {
  label: string
  icon: Icon
  /** An outside address (tel:, sms:, mailto:, https:) opened with the system's handler. */
  href?: string
  onClick?: () => void
  disabled?: boolean
  tooltipPosition?: TooltipPosition
}

/**
 * An icon action of a row: a button, or a link to an outside address (call, message,
 * send mail, open). A link the opener would refuse is not offered at all.
 */
export function DetailAction({ label, icon: IconComp, href, onClick, disabled, tooltipPosition = 'above' }: DetailActionProps) {
  if (href === undefined) {
    return <ActionButton label={label} icon={IconComp} onClick={onClick} disabled={disabled} tooltipPosition={tooltipPosition} />
  }
  const url = linkTarget(href)
  if (!url) return null
  if (disabled) return <ActionButton label={label} icon={IconComp} disabled tooltipPosition={tooltipPosition} />
  return (
    <Tooltip label={label} position={tooltipPosition}>
      <a href={url} aria-label={label} {...outsideLinkProps(url, onClick)} className={actionClasses('quiet', false)}>
        <IconComp aria-hidden="true" size={17} />
      </a>
    </Tooltip>
  )
}

export type CopyDetailActionProps = {
  text: string
  wide?: boolean
  tooltipPosition?: TooltipPosition
} & (
  | { /** The field's name: the button reads "Copy <field>". */ field: string; label?: undefined }
  | { /** A whole label of its own ("Copy URL, user and password"). */ label: string; field?: undefined }
)

/** Copies a value; for 2 seconds afterwards it shows a check mark and reads "Copied!". */
export function CopyDetailAction({ text, field, label, wide, tooltipPosition }: CopyDetailActionProps) {
  const { t } = useTranslation('shell')
  const { copy, copiedId } = useCopy()
  const copied = copiedId !== null
  const copiedText = t('vaultItem.copied')
  const name = copied ? copiedText : (label ?? t('vaultItem.copyField', { label: field }))
  return (
    <span className="inline-flex">
      <ActionButton
        label={name}
        icon={copied ? Check : Copy}
        tone={copied ? 'success' : 'quiet'}
        wide={wide}
        tooltipPosition={tooltipPosition}
        data-ml-copied={copied ? '' : undefined}
        onClick={() => void copy(text)}
      />
      <span role="status" className="sr-only">{copied ? copiedText : ''}</span>
    </span>
  )
}

export type VaultFieldActionProps =
  | { kind: 'copy'; field: string; text: string }
  | {
      kind: 'reveal'
      field: string
      revealed: boolean
      onToggle: (revealed: boolean) => void
      /** The id of the element that shows the value. */
      controls?: string
    }
  | {
      kind: 'download'
      field: string
      /** Saves the value as a file; it reports its own failures. */
      onDownload: () => void | Promise<void>
    }

/** The actions of a secret field of a vault item: copy, reveal and hide, download. */
export function VaultFieldAction(props: VaultFieldActionProps) {
  const { t } = useTranslation('shell')
  const [busy, setBusy] = useState(false)
  if (props.kind === 'copy') return <CopyDetailAction field={props.field} text={props.text} />
  if (props.kind === 'reveal') {
    const { revealed, onToggle, field, controls } = props
    return (
      <ActionButton
        label={t(revealed ? 'vaultItem.hideField' : 'vaultItem.revealField', { label: field })}
        icon={revealed ? EyeSlash : Eye}
        aria-controls={controls}
        aria-expanded={controls ? revealed : undefined}
        data-ml-revealed={revealed ? '' : undefined}
        onClick={() => onToggle(!revealed)}
      />
    )
  }
  const { onDownload, field } = props
  return (
    <ActionButton
      label={t('vaultItem.downloadField', { label: field })}
      icon={DownloadSimple}
      disabled={busy}
      aria-busy={busy || undefined}
      onClick={() => {
        if (busy) return
        setBusy(true)
        Promise.resolve()
          .then(onDownload)
          .catch((e: unknown) => console.warn('[vault] download failed', e))
          .finally(() => setBusy(false))
      }}
    />
  )
}

// ——— Links and text ———

export interface ExternalLinkProps extends Omit<AnchorHTMLAttributes<HTMLAnchorElement>, 'href' | 'target' | 'rel'> {
  href: string
  /** What the link shows; the address itself by default. */
  children?: ReactNode
}

/**
 * A link to an outside address, opened by the system (browser, mail, phone) through
 * `openExternal`. An address the opener refuses (script, file, data …) shows as plain text.
 */
export function ExternalLink({ href, children, className = '', onClick, ...rest }: ExternalLinkProps) {
  const url = linkTarget(href)
  const content = children ?? href
  if (!url) {
    return (
      <bdi dir="auto" {...(rest as HTMLAttributes<HTMLElement>)} className={`break-words ${className}`}>
        {content}
      </bdi>
    )
  }
  const handlers = outsideLinkProps(url)
  return (
    <a
      href={url}
      dir="auto"
      title={children === undefined ? undefined : url}
      {...rest}
      {...handlers}
      onClick={(e) => {
        onClick?.(e)
        handlers.onClick(e)
      }}
      className={`break-words text-accent underline-offset-2 hover:underline focus-visible:rounded-sm focus-visible:outline-2 focus-visible:outline-accent ${className}`}
    >
      {content}
    </a>
  )
}

// ——— Form foot ———

export interface VaultFormActionsProps {
  /** Shown in the danger tone before the buttons. */
  saveError?: ReactNode
  readOnly?: boolean
  /** A new item has nothing to go back to: no Cancel. */
  isNew?: boolean
  /** Save is held back while a save runs. */
  saving?: boolean
  onCancel: () => void
  onSave: () => void
}

export function VaultFormActions({ saveError, readOnly, isNew, saving, onCancel, onSave }: VaultFormActionsProps) {
  if (!saveError && readOnly) return null
  return (
    <div className="flex flex-wrap items-center justify-end gap-2">
      {saveError && (
        <p role="alert" className="me-auto min-w-0 text-[13px] text-danger">
          {saveError}
        </p>
      )}
      {!readOnly && (
        <>
          {!isNew && <Button action="cancel" onClick={onCancel} />}
          <Button action="save" onClick={onSave} disabled={saving} aria-busy={saving || undefined} />
        </>
      )}
    </div>
  )
}

export interface ItemFormFooterProps {
  pinProtected: boolean
  onPinProtectedChange: (protect: boolean) => void
  /** Whether a PIN is set up; without one the box is held off unless the item is protected already. */
  pinReady: boolean
  readOnly?: boolean
  /** The form's actions, usually `VaultFormActions`. */
  children?: ReactNode
}

/** The foot of an item form: "Require PIN to view" and the form's actions. */
export function ItemFormFooter({ pinProtected, onPinProtectedChange, pinReady, readOnly, children }: ItemFormFooterProps) {
  const { t } = useTranslation('common')
  const hintId = useId()
  const [pinInfo, setPinInfo] = useState(false)
  const needsPin = !pinReady && !pinProtected
  return (
    <footer className="flex flex-col gap-3 border-t border-divider pt-3">
      <div className="flex items-start gap-1">
        <CheckboxField
          label={t('cardForm.requirePin')}
          description={needsPin ? <span id={hintId}>{t('cardForm.setUpPinFirst')}</span> : undefined}
          checked={pinProtected}
          onChange={onPinProtectedChange}
          disabled={readOnly || needsPin}
          aria-describedby={needsPin ? hintId : undefined}
        />
        <Tooltip label={t('cardForm.whatDoesThisDo')} position="above">
          <button
            type="button"
            aria-label={t('cardForm.whatDoesThisDo')}
            aria-haspopup="dialog"
            onClick={() => setPinInfo(true)}
            className="-mt-0.5 inline-flex size-6 items-center justify-center rounded-md text-fg-muted transition-colors hover:bg-fg/8 hover:text-fg focus-visible:outline-2 focus-visible:outline-accent"
          >
            <Question aria-hidden="true" size={15} />
          </button>
        </Tooltip>
      </div>
      {pinInfo && <PinInfoModal onClose={() => setPinInfo(false)} />}
      {children}
    </footer>
  )
}
