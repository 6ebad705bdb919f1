// A dialog of link cards (feedback, rating): intro, a grid of cards, outro.
import { ArrowUpRight, type Icon } from '@phosphor-icons/react'
import type { ReactNode } from 'react'
import { outsideLinkProps } from '@/lib/openExternal'
import { Modal, type ModalWidth } from './Modal'

export interface LinkCard {
  href: string
  label: ReactNode
  description?: ReactNode
  icon?: Icon
  rel?: string
}

export interface LinksListProps {
  links: readonly LinkCard[]
  onLinkClick?: (link: LinkCard) => void
  /** Columns of the grid (1 = a list). */
  grid?: 1 | 2 | 3 | 5
}

const GRID: Record<NonNullable<LinksListProps['grid']>, string> = {
  1: 'grid-cols-1',
  2: 'grid-cols-1 sm:grid-cols-2',
  3: 'grid-cols-3',
  5: 'grid-cols-3 sm:grid-cols-5',
}

/** Link cards; each opens outside the application. */
export function LinksList({ links, onLinkClick, grid = 1 }: LinksListProps) {
  const compact = grid === 3 || grid === 5
  return (
    <ul className={`grid gap-2 ${GRID[grid]}`}>
      {links.map((link) => {
        const IconComp = link.icon
        return (
          <li key={link.href}>
            <a
              href={link.href}
              {...outsideLinkProps(link.href, () => onLinkClick?.(link))}
              rel={link.rel ?? 'noopener noreferrer'}
              className={`group flex h-full rounded-xl border border-divider bg-surface-1 transition-colors hover:border-accent/40 hover:bg-accent/5 focus-visible:outline-2 focus-visible:outline-accent ${
                compact ? 'flex-col items-center gap-1.5 px-2 py-3 text-center' : 'items-start gap-3 px-3.5 py-3'
              }`}
            >
              {IconComp && (
                <span className={`flex shrink-0 items-center justify-center rounded-lg bg-fg/6 text-fg-soft group-hover:text-accent ${compact ? 'size-9' : 'size-9'}`}>
                  <IconComp aria-hidden="true" size={20} />
                </span>
              )}
              <span className="min-w-0 flex-1">
                <span className={`flex items-center gap-1 font-medium text-fg ${compact ? 'justify-center text-xs' : 'text-sm'}`}>
                  {link.label}
                  {!compact && <ArrowUpRight aria-hidden="true" size={13} className="text-fg-muted rtl:-scale-x-100" />}
                </span>
                {link.description && <span className="mt-0.5 block text-[13px] text-fg-muted">{link.description}</span>}
              </span>
            </a>
          </li>
        )
      })}
    </ul>
  )
}

export interface LinksModalProps {
  onClose: () => void
  title: ReactNode
  icon?: Icon
  intro?: ReactNode
  links: readonly LinkCard[]
  grid?: LinksListProps['grid']
  onLinkClick?: (link: LinkCard) => void
  outro?: ReactNode
  /** More content after the outro (a heading and another list). */
  children?: ReactNode
  width?: ModalWidth
}

export function LinksModal({ onClose, title, icon, intro, links, grid = 2, onLinkClick, outro, children, width = 'md' }: LinksModalProps) {
  return (
    <Modal onClose={onClose} title={title} icon={icon} width={width}>
      <div className="flex flex-col gap-4 px-6 pt-3 pb-6 text-sm text-fg-soft">
        {intro && <p className="leading-relaxed">{intro}</p>}
        <LinksList links={links} grid={grid} onLinkClick={onLinkClick} />
        {outro && <p className="text-[13px] leading-relaxed text-fg-muted">{outro}</p>}
        {children}
      </div>
    </Modal>
  )
}
