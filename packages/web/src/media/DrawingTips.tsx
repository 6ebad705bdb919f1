// The drawing editor's tooltips as the application's: a control's title is split at " — " into
// its label and its keys (alternatives separated by " or "), shown as a dark tip below the
// control with the keys in the platform's form. Touch input shows none.
import { type RefObject, useEffect } from 'react'
import { isTouchOnly } from '@/lib/inputProbes'
import { type KeySystem, keySystem } from '@/lib/shortcutMatch'

const MODIFIERS_MAC: Readonly<Record<string, string>> = { cmd: '⌘', ctrl: '⌃', ctrlorcmd: '⌘', alt: '⌥', option: '⌥', shift: '⇧' }
const MODIFIERS_PC: Readonly<Record<string, string>> = { cmd: 'Ctrl', ctrl: 'Ctrl', ctrlorcmd: 'Ctrl', alt: 'Alt', option: 'Alt', shift: 'Shift' }

/** One key combination ("CtrlOrCmd+Shift+Z") in the platform's form; null when it does not parse. */
export function platformKeys(combo: string, system: KeySystem = keySystem()): string | null {
  const parts = combo.split('+').map((p) => p.trim())
  if (parts.some((p) => !p)) return null
  const names = system === 'mac' ? MODIFIERS_MAC : MODIFIERS_PC
  const key = parts.pop()!
  const mods: string[] = []
  for (const p of parts) {
    const m = names[p.toLowerCase()]
    if (!m) return null
    mods.push(m)
  }
  const shown = key.length === 1 ? key.toUpperCase() : key
  return system === 'mac' ? [...mods, shown].join('') : [...mods, shown].join('+')
}

/** A control's title as a label and its keys; the whole text as the label when it does not parse. */
export function splitTip(title: string, system: KeySystem = keySystem()): { label: string; keys: string[] } {
  const at = title.lastIndexOf(' — ')
  if (at < 0) return { label: title, keys: [] }
  const label = title.slice(0, at).trim()
  const keys = title
    .slice(at + 3)
    .split(' or ')
    .map((k) => platformKeys(k.trim(), system))
  if (!label || keys.some((k) => k === null)) return { label: title, keys: [] }
  return { label, keys: keys as string[] }
}

const TIP_CLASS = 'ml-drawing-tip'

/** Replaces the native tooltips of the controls inside the canvas. */
export function useDrawingTips(container: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const root = container.current
    if (!root) return
    let tip: HTMLDivElement | null = null
    const hide = () => {
      tip?.remove()
      tip = null
    }
    const onOver = (e: PointerEvent) => {
      if (e.pointerType === 'touch' || isTouchOnly()) return
      const control = e.target instanceof Element ? e.target.closest<HTMLElement>('[title], [data-ml-tip]') : null
      if (!control || !root.contains(control)) return hide()
      const title = control.getAttribute('title')
      if (title !== null) {
        control.setAttribute('data-ml-tip', title)
        control.removeAttribute('title')
      }
      const text = control.getAttribute('data-ml-tip') ?? ''
      if (!text) return hide()
      const { label, keys } = splitTip(text)
      hide()
      tip = document.createElement('div')
      tip.className = `${TIP_CLASS} pointer-events-none fixed z-[100] rounded bg-neutral-900 px-2 py-1 text-xs text-white shadow`
      tip.setAttribute('role', 'tooltip')
      tip.textContent = label
      for (const k of keys) {
        const kbd = document.createElement('kbd')
        kbd.className = 'ml-1 rounded bg-white/15 px-1'
        kbd.textContent = k
        tip.appendChild(kbd)
      }
      const r = control.getBoundingClientRect()
      tip.style.left = `${Math.max(4, r.left + r.width / 2)}px`
      tip.style.top = `${r.bottom + 6}px`
      tip.style.transform = 'translateX(-50%)'
      document.body.appendChild(tip)
    }
    root.addEventListener('pointerover', onOver)
    root.addEventListener('pointerleave', hide)
    root.addEventListener('pointerdown', hide)
    return () => {
      hide()
      root.removeEventListener('pointerover', onOver)
      root.removeEventListener('pointerleave', hide)
      root.removeEventListener('pointerdown', hide)
    }
  }, [container])
}
