// The label colours of folders, tags and items, plus "none" and "inherited".
import { Check, Prohibit } from '@phosphor-icons/react'
import { useTranslation } from 'react-i18next'

export const LABEL_COLORS = ['gray', 'red', 'orange', 'yellow', 'green', 'teal', 'blue', 'purple', 'pink'] as const
export type LabelColor = (typeof LABEL_COLORS)[number]
export type ColorChoice = LabelColor | 'none' | 'inherit'

export function ColorSwatch({ color, size = 20 }: { color: ColorChoice; size?: number }) {
  if (color === 'none' || color === 'inherit')
    return (
      <span
        aria-hidden="true"
        className={`inline-flex shrink-0 items-center justify-center rounded-full border border-dashed border-fg-muted/60 text-fg-muted ${color === 'inherit' ? 'bg-[conic-gradient(var(--ml-label-red-ink),var(--ml-label-yellow-ink),var(--ml-label-green-ink),var(--ml-label-blue-ink),var(--ml-label-purple-ink),var(--ml-label-red-ink))] opacity-60' : ''}`}
        style={{ width: size, height: size }}
      >
        {color === 'none' && <Prohibit size={size * 0.6} />}
      </span>
    )
  return <span aria-hidden="true" className="inline-block shrink-0 rounded-full" style={{ width: size, height: size, background: `var(--ml-label-${color}-ink)` }} />
}

export function ColorPicker({ value, onChange, allowNone = true, allowInherit = false, label }: {
  value: ColorChoice | null
  onChange: (color: ColorChoice) => void
  allowNone?: boolean
  allowInherit?: boolean
  label?: string
}) {
  const { t } = useTranslation()
  const choices: ColorChoice[] = [...(allowInherit ? (['inherit'] as const) : []), ...(allowNone ? (['none'] as const) : []), ...LABEL_COLORS]
  const name = (c: ColorChoice) =>
    c === 'none' ? t('common:colors.none') : c === 'inherit' ? t('common:colors.inherited') : t(`editor:color.names.${c}`)
  return (
    <div role="radiogroup" aria-label={label} className="flex flex-wrap gap-1.5">
      {choices.map((c) => {
        const chosen = c === value
        return (
          <button
            key={c}
            type="button"
            role="radio"
            aria-checked={chosen}
            aria-label={name(c)}
            title={name(c)}
            onClick={() => onChange(c)}
            className={`relative flex size-8 items-center justify-center rounded-full transition-transform hover:scale-110 focus-visible:outline-2 focus-visible:outline-accent ${chosen ? 'ring-2 ring-accent ring-offset-2 ring-offset-surface-2' : ''}`}
          >
            <ColorSwatch color={c} size={22} />
            {chosen && c !== 'none' && c !== 'inherit' && <Check aria-hidden="true" size={12} weight="bold" className="absolute text-white" />}
          </button>
        )
      })}
    </div>
  )
}
