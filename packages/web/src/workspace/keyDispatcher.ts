// The workspace's one window keydown listener: its actions from the shortcut table, tried in a
// fixed order; the first that acts wins and the key does nothing else.
import { isEditableTarget } from '@/ui/domTargets'
import { type KeyEventLike, type KeySystem, type ShortcutAction, isShortcut } from '@/lib/shortcutMatch'

/**
 * What answers an action, given the event; true when it acted. An action whose target is not
 * built has no handler and is not answered. `closeModal` closes the topmost modal for the
 * command-key close, `closeItem` closes the open item when no tab does.
 */
export type KeyHandlers = Partial<Record<ShortcutAction | 'closeModal' | 'closeItem', (event: KeyEventLike) => boolean>>

export interface KeyContext {
  system: KeySystem
  /** The key landed in a text field, editable content or the drawing editor. */
  typing: boolean
  /** A dialog or popover that closes on Escape is open. */
  modal: boolean
  /** The open modal is the shortcut help (the switcher's key replaces it). */
  helpOpen: boolean
  singleKeys: boolean
}

type Stage = 'always' | 'notModal' | 'notTypingOrModal' | 'notTyping'
interface Rule {
  actions: ShortcutAction[]
  stage: Stage
  when?: (e: KeyEventLike, ctx: KeyContext) => boolean
  run?: (action: ShortcutAction, e: KeyEventLike, ctx: KeyContext, h: KeyHandlers) => boolean
}

const commandHeld = (e: KeyEventLike, ctx: KeyContext) => (ctx.system === 'mac' ? e.metaKey : e.ctrlKey)

// Up to the escape chain: keys with modifiers, answered while typing too.
const CHORDS: Rule[] = [
  { actions: ['zen'], stage: 'notModal' },
  { actions: ['newNote'], stage: 'notModal' },
  { actions: ['quickSwitcher'], stage: 'always', when: (_, ctx) => !ctx.modal || ctx.helpOpen },
  { actions: ['commandMode'], stage: 'notModal', when: commandHeld },
  { actions: ['newMenu'], stage: 'notModal' },
  {
    actions: ['closeTab'],
    stage: 'always',
    run: (_, e, ctx, h) => {
      if (!commandHeld(e, ctx)) return !ctx.modal && !!h.closeTab?.(e)
      if (ctx.modal) return !!h.closeModal?.(e)
      return !!h.closeTab?.(e) || !!h.closeItem?.(e)
    },
  },
  { actions: ['nextTab', 'previousTab'], stage: 'notModal' },
  { actions: ['toggleSidebar'], stage: 'notModal' },
  { actions: ['zoomIn', 'zoomOut', 'zoomReset'], stage: 'always' },
  { actions: ['historyBack', 'historyForward'], stage: 'notModal' },
  { actions: ['previousInList', 'nextInList'], stage: 'notModal' },
  { actions: ['goToSection'], stage: 'notModal' },
  { actions: ['nextPane', 'previousPane'], stage: 'notModal' },
  { actions: ['openSettings', 'toggleTheme', 'invisibles'], stage: 'notModal' },
  { actions: ['moveToTrash', 'deleteAsk'], stage: 'notTypingOrModal' },
  { actions: ['selectAll'], stage: 'notTyping' },
  { actions: ['escape'], stage: 'always' },
]

// Single keys: none while typing or with single keys off; only help while modal.
const SINGLE_KEYS: Rule[] = [
  { actions: ['help'], stage: 'always' },
  { actions: ['quickAdd'], stage: 'notModal' },
  { actions: ['calendarToday', 'calendarDay', 'calendarWeek', 'calendarMonth', 'calendarNew'], stage: 'notModal' },
  { actions: ['commandMode'], stage: 'notModal' },
  { actions: ['focusSearch'], stage: 'notModal' },
  { actions: ['listDown', 'listUp'], stage: 'notModal' },
]

function open(stage: Stage, ctx: KeyContext): boolean {
  if (stage === 'notModal') return !ctx.modal
  if (stage === 'notTypingOrModal') return !ctx.modal && !ctx.typing
  if (stage === 'notTyping') return !ctx.typing
  return true
}

function tryRules(rules: Rule[], e: KeyEventLike, ctx: KeyContext, h: KeyHandlers): ShortcutAction | null {
  for (const rule of rules) {
    for (const action of rule.actions) {
      if (!isShortcut(e, action, ctx.typing, ctx.system)) continue
      if (!open(rule.stage, ctx) || (rule.when && !rule.when(e, ctx))) continue
      const acted = rule.run ? rule.run(action, e, ctx, h) : !!h[action]?.(e)
      if (acted) return action
    }
  }
  return null
}

/** The action that answered the key, or null when none did (the key then goes on as usual). */
export function dispatchKey(e: KeyEventLike, ctx: KeyContext, handlers: KeyHandlers): ShortcutAction | null {
  const chord = tryRules(CHORDS, e, ctx, handlers)
  if (chord || ctx.typing || !ctx.singleKeys) return chord
  return tryRules(SINGLE_KEYS, e, ctx, handlers)
}

/** Whether a key event's target takes typed text (inputs, text areas, editable content, the drawing editor). */
export function isTypingTarget(target: EventTarget | null): boolean {
  return isEditableTarget(target) || (target instanceof Element && target.closest('[data-drawing-editor]') !== null)
}

export const SINGLE_KEYS_KEY = 'marrowleaf.singleKeys'

/** The single-key switch; reads as on when storage fails. */
export function singleKeysOn(): boolean {
  try {
    return localStorage.getItem(SINGLE_KEYS_KEY) !== '0'
  } catch {
    return true
  }
}

export function setSingleKeys(on: boolean): void {
  try {
    if (on) localStorage.removeItem(SINGLE_KEYS_KEY)
    else localStorage.setItem(SINGLE_KEYS_KEY, '0')
  } catch {
    // The switch then stays as it was.
  }
}
