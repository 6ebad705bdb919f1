// The format bar above (or below) the editor body: the user's layout, the
// buttons that fit, a second row for the rest, and the "+" insert menu. Buttons
// act on pointer down and never take the focus from the body.
import type { Editor } from '@tiptap/core'
import {
  CaretDown,
  DotsThree,
  Plus,
  TextAlignCenter,
  TextAlignJustify,
  TextAlignLeft,
  TextAlignRight,
  type Icon,
} from '@phosphor-icons/react'
import { useEffect, useLayoutEffect, useReducer, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { shortcutLabel } from '@/lib/shortcutMatch'
import { INSERTABLE_CALLOUT_TYPES } from './calloutKeywords'
import { HIGHLIGHT_COLORS, NOTE_FONTS, TEXT_COLORS, TEXT_COLOR_BY_NAME, TEXT_SIZES } from './editorColors'
import { INSERT_LINK_EVENT } from './editingAids'
import { BAR_ACTIONS, endComposition, type BarActionContext } from './formatBarActions'
import { isTouchOnly } from '@/lib/inputProbes'
import { BAR_GAP, fittingButtons, stripFade, stripMask } from './formatBarFit'
import { FORMAT_BAR, isSeparator, type BarItem, type BarLayout } from './formatBar'
import { FormatBarModal, storedBarLayout } from './FormatBarBoard'
import { FORMAT_ICONS } from './formatBarIcons'
import { LinkSheet, linkSelectionAtOnce } from './LinkSheet'
import { whenMounted } from './mountedView'
import { LAST_TEXT_COLOR_KEY, lastHighlightName } from './styleCommands'


export interface EditorToolbarProps extends BarActionContext {
  editor: Editor | null
  layout?: BarLayout
  position?: 'top' | 'bottom'
  /** Pictures and files stay out of the bar until a handler stores them. */
  hideEncryptedMedia?: boolean
  /** Narrow layouts leave "customize" out. */
  narrow?: boolean
  /** The platform can record sound. */
  canRecord?: boolean
}

/** Whether an item can be offered with these handlers. */
export function itemAvailable(key: string, p: Omit<EditorToolbarProps, 'editor'>): boolean {
  switch (key) {
    case 'image':
      return !!p.onImage && !p.hideEncryptedMedia
    case 'attach':
      return !!p.onAttach && !p.hideEncryptedMedia
    case 'fromFiles':
      return !!p.onFromFiles && !p.hideEncryptedMedia
    case 'audio':
      return !!p.onAudio && !!p.canRecord && !p.hideEncryptedMedia
    case 'customize':
      return !p.narrow
    case 'markdownView':
      return !!p.onMarkdownView
    default:
      return true
  }
}

/** Re-renders the bar on every editor transaction, so active states follow the selection. */
function useEditorTick(editor: Editor | null): void {
  const [, tick] = useReducer((n: number) => n + 1, 0)
  useEffect(() => {
    if (!editor) return
    editor.on('transaction', tick)
    return () => {
      editor.off('transaction', tick)
    }
  }, [editor])
}

/** Pointer down runs the action (the body keeps its focus and selection); keyboard activation clicks. */
function pressHandlers(run: () => void) {
  return {
    onPointerDown: (e: ReactPointerEvent) => {
      if (e.button !== 0) return
      e.preventDefault()
      run()
    },
    onClick: (e: React.MouseEvent) => {
      if (e.detail === 0) run()
    },
  }
}

interface BarButtonProps {
  label: string
  icon: Icon
  active?: boolean
  onPress: () => void
  expanded?: boolean
  hint?: string
  children?: ReactNode
  dataKey?: string
  below?: boolean
}

function BarButton({ label, icon: I, active, onPress, expanded, hint, children, dataKey, below }: BarButtonProps) {
  return (
    <button
      type="button"
      tabIndex={-1}
      data-bar-item={dataKey}
      aria-label={label}
      aria-pressed={active === undefined ? undefined : active}
      aria-expanded={expanded}
      title={hint ? `${label} (${hint})` : label}
      data-tooltip-side={below ? 'above' : 'below'}
      className={`ml-bar-button relative inline-flex h-8 min-w-8 shrink-0 items-center justify-center rounded-md px-1.5 ${
        active ? 'bg-accent/12 text-accent' : 'text-fg-muted hover:bg-surface-2 hover:text-fg'
      }`}
      {...pressHandlers(onPress)}
    >
      <I size={18} weight={active ? 'bold' : 'regular'} />
      {children}
    </button>
  )
}

function Dropdown({ open, children, label, up }: { open: boolean; children: ReactNode; label: string; up: boolean }) {
  if (!open) return null
  return (
    <div
      role="menu"
      aria-label={label}
      className={`absolute start-0 z-50 min-w-48 rounded-lg border border-divider bg-surface-2 p-1 text-sm text-fg shadow-pop ${up ? 'bottom-full mb-1' : 'top-full mt-1'}`}
      onPointerDown={(e) => e.preventDefault()}
    >
      {children}
    </div>
  )
}

function MenuRow({ label, icon: I, hint, active, onPress }: { label: string; icon?: Icon; hint?: string; active?: boolean; onPress: () => void }) {
  return (
    <button
      type="button"
      role="menuitem"
      tabIndex={-1}
      className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-start hover:bg-surface-0 ${active ? 'text-accent' : ''}`}
      {...pressHandlers(onPress)}
    >
      {I ? <I size={16} /> : null}
      <span className="flex-1">{label}</span>
      {hint ? <span className="text-xs text-fg-muted">{hint}</span> : null}
    </button>
  )
}

function readLastTextColor(): string | null {
  try {
    return localStorage.getItem(LAST_TEXT_COLOR_KEY)
  } catch {
    return null
  }
}

export function EditorToolbar(props: EditorToolbarProps) {
  const { editor, position = 'top' } = props
  const { t } = useTranslation('editor')
  useEditorTick(editor)
  // Without a layout from the host the bar shows the stored one and follows the board.
  const [ownLayout, setOwnLayout] = useState(() => (props.layout ? null : storedBarLayout()))
  const [board, setBoard] = useState(false)
  const layout = props.layout ?? ownLayout ?? FORMAT_BAR.stock()
  const [open, setOpen] = useState<string | null>(null)
  const [more, setMore] = useState(false)
  const [linkSheet, setLinkSheet] = useState(false)
  const linkAnchor = useRef<HTMLSpanElement>(null)
  const rowRef = useRef<HTMLDivElement>(null)
  const measureRef = useRef<HTMLDivElement>(null)
  const endRef = useRef<HTMLDivElement>(null)
  const widths = useRef(new Map<string, number>())
  const [fit, setFit] = useState<number>(Number.POSITIVE_INFINITY)
  const up = position === 'bottom'
  // On touch devices the bar's buttons scroll sideways in one strip instead of overflowing.
  const [touch] = useState(isTouchOnly)
  const stripRef = useRef<HTMLDivElement>(null)
  const [fade, setFade] = useState<ReturnType<typeof stripFade>>('none')

  const available = (key: string) => itemAvailable(key, props)
  const attachItems = layout.attachMenu.filter(available)
  const expand = (keys: string[]) =>
    keys.flatMap((k) => {
      if (k === 'attachMenu') return attachItems.length === 0 ? [] : attachItems.length === 1 ? [attachItems[0]] : [k]
      return available(k) ? [k] : []
    })
  const barKeys = expand(layout.bar)
  const endKeys = expand(layout.end)
  const menuKeys = layout.menu.filter(available)

  useLayoutEffect(() => {
    const strip = stripRef.current
    if (!touch || !strip) return
    const update = () => setFade(stripFade(strip.scrollLeft, strip.clientWidth, strip.scrollWidth))
    update()
    const observer = new ResizeObserver(update)
    observer.observe(strip)
    strip.addEventListener('scroll', update, { passive: true })
    return () => {
      observer.disconnect()
      strip.removeEventListener('scroll', update)
    }
  }, [touch, editor, barKeys.join(',')])

  // Measure every bar button (the largest width seen wins) and fit them to the row.
  useLayoutEffect(() => {
    if (touch) return
    const row = rowRef.current
    const measure = measureRef.current
    if (!row || !measure) return
    const update = () => {
      for (const el of measure.querySelectorAll<HTMLElement>('[data-measure]')) {
        const key = el.dataset.measure!
        widths.current.set(key, Math.max(widths.current.get(key) ?? 0, el.getBoundingClientRect().width))
      }
      const endWidth = endRef.current?.getBoundingClientRect().width ?? 0
      const room = row.getBoundingClientRect().width - endWidth - (endWidth ? BAR_GAP : 0)
      setFit(fittingButtons(barKeys.map((k) => widths.current.get(k) ?? 32), room))
    }
    update()
    const observer = new ResizeObserver(update)
    observer.observe(row)
    return () => observer.disconnect()
  }, [editor, barKeys.join(','), endKeys.join(','), menuKeys.length])

  useEffect(
    () =>
      whenMounted(editor, (dom) => {
        const onInsertLink = () => (props.onLink ? props.onLink() : setLinkSheet(true))
        dom.addEventListener(INSERT_LINK_EVENT, onInsertLink)
        return () => dom.removeEventListener(INSERT_LINK_EVENT, onInsertLink)
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [editor],
  )

  useEffect(() => {
    if (!open) return
    const close = (e: PointerEvent) => {
      if (!rowRef.current?.parentElement?.contains(e.target as Node)) setOpen(null)
    }
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(null)
    document.addEventListener('pointerdown', close, true)
    document.addEventListener('keydown', onKey)
    return () => {
      document.removeEventListener('pointerdown', close, true)
      document.removeEventListener('keydown', onKey)
    }
  }, [open])

  if (!editor) return null
  const label = (item: BarItem) => t(item.label)
  const hintOf = (item: BarItem) => (item.hint ? ('text' in item.hint ? item.hint.text : shortcutLabel(item.hint.shortcut)) : undefined)
  const act = (key: string) => {
    setOpen(null)
    endComposition(editor)
    if (key === 'customize' && !props.onCustomize) return setBoard(true)
    BAR_ACTIONS[key]?.run(editor, props)
  }
  const toggle = (name: string) => setOpen((o) => (o === name ? null : name))

  const renderItem = (key: string, where: 'bar' | 'end' | 'measure'): ReactNode => {
    const item = FORMAT_BAR.item(key)
    if (!item) return null
    if (isSeparator(key)) return <span key={key} className="mx-1 h-5 w-px shrink-0 bg-divider" aria-hidden="true" data-measure={where === 'measure' ? key : undefined} />
    const button = specialButton(key, item, where)
    if (where === 'measure')
      return (
        <span key={key} data-measure={key} className="inline-flex">
          {button}
        </span>
      )
    return button
  }

  const specialButton = (key: string, item: BarItem, where: string): ReactNode => {
    const menuOpen = where !== 'measure' && open === key
    const icon = FORMAT_ICONS[key] ?? DotsThree
    switch (key) {
      case 'color': {
        const last = readLastTextColor()
        const name = last ? t(`color.names.${last}`) : null
        const current = editor.getAttributes('textStyle').color
        return (
          <span key={key} className="relative inline-flex">
            <BarButton
              dataKey={key}
              below={up}
              label={name ? t('toolbar.textColorNamed', { color: name }) : t('toolbar.textColor')}
              icon={icon}
              onPress={() => {
                if (!last) return toggle(key)
                endComposition(editor)
                editor.chain().focus().applyTextColor(current === TEXT_COLOR_BY_NAME[last] ? null : last).run()
              }}
            >
              <span className="absolute inset-x-2 bottom-1 h-0.5 rounded" style={{ background: last ? TEXT_COLOR_BY_NAME[last] : 'currentColor' }} />
            </BarButton>
            <BarButton dataKey={`${key}-menu`} below={up} label={t('toolbar.chooseTextColor')} icon={CaretDown} expanded={menuOpen} onPress={() => toggle(key)} />
            <Dropdown open={menuOpen} label={t('toolbar.chooseTextColor')} up={up}>
              {TEXT_COLORS.map((c) => (
                <MenuRow key={c.name} label={t(`color.names.${c.name.toLowerCase()}`)} active={current === c.value} onPress={() => (setOpen(null), editor.chain().focus().applyTextColor(c.name).run())} />
              ))}
            </Dropdown>
          </span>
        )
      }
      case 'highlight': {
        const last = lastHighlightName()
        const name = t(`color.names.${last}`)
        const entry = HIGHLIGHT_COLORS.find((c) => c.name.toLowerCase() === last)
        return (
          <span key={key} className="relative inline-flex">
            <BarButton
              dataKey={key}
              below={up}
              label={t('toolbar.highlightNamed', { color: name })}
              icon={icon}
              active={editor.isActive('highlight')}
              onPress={() => {
                endComposition(editor)
                editor.chain().focus().applyHighlightColor(editor.isActive('highlight') ? null : last).run()
              }}
            >
              <span className="absolute inset-x-2 bottom-1 h-0.5 rounded" style={{ background: entry?.value ?? 'rgba(250, 224, 108, 0.9)' }} />
            </BarButton>
            <BarButton dataKey={`${key}-menu`} below={up} label={t('toolbar.chooseHighlight')} icon={CaretDown} expanded={menuOpen} onPress={() => toggle(key)} />
            <Dropdown open={menuOpen} label={t('toolbar.chooseHighlight')} up={up}>
              {HIGHLIGHT_COLORS.map((c) => (
                <MenuRow key={c.name} label={t(`color.names.${c.name.toLowerCase()}`)} onPress={() => (setOpen(null), editor.chain().focus().applyHighlightColor(c.name).run())} />
              ))}
            </Dropdown>
          </span>
        )
      }
      case 'heading':
        return (
          <span key={key} className="relative inline-flex">
            <BarButton dataKey={key} below={up} label={label(item)} icon={icon} active={editor.isActive('heading')} expanded={menuOpen} onPress={() => toggle(key)} />
            <Dropdown open={menuOpen} label={label(item)} up={up}>
              <MenuRow label={t('heading.normalText')} active={editor.isActive('paragraph')} onPress={() => (setOpen(null), editor.chain().focus().setParagraph().run())} />
              {([1, 2, 3, 4, 5, 6] as const).map((level) => (
                <MenuRow
                  key={level}
                  label={t('heading.level', { level })}
                  active={editor.isActive('heading', { level })}
                  onPress={() => (setOpen(null), editor.chain().focus().setHeading({ level }).run())}
                />
              ))}
            </Dropdown>
          </span>
        )
      case 'align': {
        const aligns = [
          ['left', TextAlignLeft, 'toolbar.alignLeft'],
          ['center', TextAlignCenter, 'toolbar.alignCenter'],
          ['right', TextAlignRight, 'toolbar.alignRight'],
          ['justify', TextAlignJustify, 'toolbar.alignJustify'],
        ] as const
        const activeAlign = aligns.find(([a]) => a !== 'left' && editor.isActive({ textAlign: a }))
        return (
          <span key={key} className="relative inline-flex">
            <BarButton dataKey={key} below={up} label={label(item)} icon={activeAlign?.[1] ?? icon} active={!!activeAlign} expanded={menuOpen} onPress={() => toggle(key)} />
            <Dropdown open={menuOpen} label={label(item)} up={up}>
              <div className="flex gap-0.5">
                {aligns.map(([a, I, text]) => (
                  <BarButton
                    key={a}
                    label={t(text)}
                    icon={I}
                    active={activeAlign?.[0] === a}
                    onPress={() => {
                      setOpen(null)
                      if (a === 'left' || activeAlign?.[0] === a) editor.chain().focus().unsetTextAlign().run()
                      else editor.chain().focus().setTextAlign(a).run()
                    }}
                  />
                ))}
              </div>
            </Dropdown>
          </span>
        )
      }
      case 'font': {
        const attrs = editor.getAttributes('textStyle')
        return (
          <span key={key} className="relative inline-flex">
            <BarButton dataKey={key} below={up} label={label(item)} icon={icon} active={!!(attrs.fontFamily || attrs.fontSize)} expanded={menuOpen} onPress={() => toggle(key)} />
            <Dropdown open={menuOpen} label={label(item)} up={up}>
              {NOTE_FONTS.map((f) => (
                <MenuRow
                  key={f.name}
                  label={t(`font.${f.name.toLowerCase()}`)}
                  active={attrs.fontFamily === f.value}
                  onPress={() => (setOpen(null), attrs.fontFamily === f.value ? editor.chain().focus().unsetFontFamily().run() : editor.chain().focus().setFontFamily(f.value).run())}
                />
              ))}
              {TEXT_SIZES.map((s) => (
                <MenuRow
                  key={s.name}
                  label={t(`font.${s.name.toLowerCase()}`)}
                  active={attrs.fontSize === s.value}
                  onPress={() => (setOpen(null), attrs.fontSize === s.value ? editor.chain().focus().unsetFontSize().run() : editor.chain().focus().setFontSize(s.value).run())}
                />
              ))}
              {attrs.fontFamily || attrs.fontSize ? (
                <MenuRow label={t('toolbar.resetFont')} onPress={() => (setOpen(null), editor.chain().focus().unsetFontFamily().unsetFontSize().run())} />
              ) : null}
            </Dropdown>
          </span>
        )
      }
      case 'callout': {
        const inside = editor.isActive('callout')
        return (
          <span key={key} className="relative inline-flex">
            <BarButton dataKey={key} below={up} label={label(item)} icon={icon} active={inside} expanded={menuOpen} onPress={() => toggle(key)} />
            <Dropdown open={menuOpen} label={label(item)} up={up}>
              <div className="grid max-h-72 grid-cols-2 gap-0.5 overflow-y-auto">
                {INSERTABLE_CALLOUT_TYPES.map((type) => (
                  <MenuRow
                    key={type}
                    label={t(`callout.types.${type}`)}
                    onPress={() => (setOpen(null), inside ? editor.chain().focus().setCalloutType(type).run() : editor.chain().focus().insertCallout(type).run())}
                  />
                ))}
              </div>
              {inside ? <MenuRow label={t('toolbar.removeCallout')} onPress={() => (setOpen(null), editor.chain().focus().removeCallout().run())} /> : null}
            </Dropdown>
          </span>
        )
      }
      case 'link':
        return (
          <span key={key} ref={where === 'measure' ? undefined : linkAnchor} className="inline-flex">
            <BarButton
              dataKey={key}
              below={up}
              label={label(item)}
              icon={icon}
              hint={hintOf(item)}
              active={editor.isActive('link')}
              onPress={() => {
                endComposition(editor)
                if (props.onLink) return props.onLink()
                if (!linkSelectionAtOnce(editor)) setLinkSheet(true)
              }}
            />
          </span>
        )
      case 'attachMenu':
        return (
          <span key={key} className="relative inline-flex">
            <BarButton dataKey={key} below={up} label={label(item)} icon={icon} expanded={menuOpen} onPress={() => toggle(key)} />
            <Dropdown open={menuOpen} label={label(item)} up={up}>
              {attachItems.map((k) => {
                const it = FORMAT_BAR.item(k)!
                return <MenuRow key={k} label={t(it.label)} icon={FORMAT_ICONS[k]} onPress={() => act(k)} />
              })}
            </Dropdown>
          </span>
        )
      default:
        return (
          <BarButton key={key} dataKey={key} below={up} label={label(item)} icon={icon} hint={hintOf(item)} active={BAR_ACTIONS[key]?.active?.(editor)} onPress={() => act(key)} />
        )
    }
  }

  const shown = !touch && Number.isFinite(fit) ? barKeys.slice(0, fit) : barKeys
  const rest = !touch && Number.isFinite(fit) ? barKeys.slice(fit) : []
  const groups = FORMAT_BAR.groups.filter((g) => menuKeys.some((k) => FORMAT_BAR.item(k)!.group === g))

  const rows = [
    <div key="row" ref={rowRef} className="relative flex min-w-0 items-center" style={{ gap: BAR_GAP }}>
      {touch ? (
        <div
          ref={stripRef}
          data-strip-fade={fade}
          className="flex min-w-0 flex-1 items-center overflow-x-auto [scrollbar-width:none]"
          style={{ gap: BAR_GAP, maskImage: stripMask(fade, typeof document !== 'undefined' && document.documentElement.dir === 'rtl') }}
        >
          {shown.map((k) => renderItem(k, 'bar'))}
        </div>
      ) : (
        shown.map((k) => renderItem(k, 'bar'))
      )}
      {rest.length ? (
        <BarButton dataKey="more" below={up} label={more ? t('toolbar.fewerFormatting') : t('toolbar.moreFormatting')} icon={DotsThree} expanded={more} onPress={() => setMore((m) => !m)} />
      ) : null}
      <div ref={endRef} className="ms-auto flex shrink-0 items-center" style={{ gap: BAR_GAP }}>
        {endKeys.length || menuKeys.length ? <span className="mx-1 h-5 w-px bg-divider" aria-hidden="true" /> : null}
        {menuKeys.length ? (
          <span className="relative inline-flex">
            <BarButton dataKey="insert" below={up} label={t('toolbar.insert')} icon={Plus} expanded={open === 'insert'} onPress={() => toggle('insert')} />
            <Dropdown open={open === 'insert'} label={t('toolbar.insert')} up={up}>
              <div className="max-h-96 overflow-y-auto">
                {groups.map((g) => (
                  <div key={g} role="group" aria-label={t(`insertGroup.${g}`)}>
                    <div className="px-2 pt-2 pb-1 text-xs font-semibold text-fg-muted">{t(`insertGroup.${g}`)}</div>
                    {menuKeys
                      .filter((k) => FORMAT_BAR.item(k)!.group === g)
                      .map((k) => {
                        const it = FORMAT_BAR.item(k)!
                        return <MenuRow key={k} label={label(it)} icon={FORMAT_ICONS[k]} hint={hintOf(it)} active={BAR_ACTIONS[k]?.active?.(editor)} onPress={() => act(k)} />
                      })}
                  </div>
                ))}
              </div>
            </Dropdown>
          </span>
        ) : null}
        {endKeys.map((k) => renderItem(k, 'end'))}
      </div>
    </div>,
    more && rest.length ? (
      <div key="more" role="group" aria-label={t('toolbar.moreFormatting')} className="flex flex-wrap items-center" style={{ gap: BAR_GAP }}>
        {rest.map((k) => renderItem(k, 'bar'))}
      </div>
    ) : null,
  ]

  return (
    <div
      role="toolbar"
      aria-label={t('toolbar.label')}
      data-position={position}
      className={`ml-format-bar relative flex flex-col gap-0.5 px-2 py-1 ${position === 'top' ? 'sticky top-0 z-10 bg-surface-1' : ''}`}
    >
      {up ? rows.reverse() : rows}
      {board ? <FormatBarModal onClose={() => setBoard(false)} onLayout={(l) => !props.layout && setOwnLayout(l)} /> : null}
      {linkSheet ? <LinkSheet editor={editor} anchor={linkAnchor} onClose={() => setLinkSheet(false)} /> : null}
      <div ref={measureRef} aria-hidden="true" className="pointer-events-none invisible absolute start-0 top-0 flex" style={{ gap: BAR_GAP }} inert>
        {barKeys.map((k) => renderItem(k, 'measure'))}
      </div>
    </div>
  )
}

