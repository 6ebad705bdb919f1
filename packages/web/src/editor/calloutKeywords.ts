// Callout types, the words that name them and their colours.
export const CALLOUT_TYPES = [
  'info', 'note', 'update', 'tip', 'idea', 'important', 'warning', 'caution', 'danger', 'success',
  'failure', 'bug', 'todo', 'goal', 'decision', 'time', 'steps', 'place', 'quote', 'example',
  'abstract', 'question', 'definition', 'seealso', 'fold', 'box', 'panel', 'kanban', 'column',
] as const
export type CalloutType = (typeof CALLOUT_TYPES)[number]

/** The types the callout picker offers (boards and their columns are made by the board item). */
export const INSERTABLE_CALLOUT_TYPES = CALLOUT_TYPES.filter((t) => t !== 'kanban' && t !== 'column')

const ALIASES: Record<string, CalloutType> = {
  toggle: 'fold', details: 'fold', collapse: 'fold',
  frame: 'box',
  card: 'panel',
  edit: 'update', updated: 'update',
  hint: 'tip',
  pinned: 'important',
  warn: 'warning', attention: 'warning',
  error: 'danger',
  check: 'success', done: 'success',
  fail: 'failure', missing: 'failure',
  deadline: 'time', date: 'time', due: 'time',
  howto: 'steps', 'how-to': 'steps',
  location: 'place', address: 'place',
  cite: 'quote',
  summary: 'abstract', tldr: 'abstract',
  help: 'question', faq: 'question',
  'see-also': 'seealso', related: 'seealso',
}

const TYPE_SET = new Set<string>(CALLOUT_TYPES)

/** The type a callout word stands for; unknown words are "info". */
export function calloutKeyword(word: string): CalloutType {
  const w = word.trim().toLowerCase()
  if (TYPE_SET.has(w)) return w as CalloutType
  return ALIASES[w] ?? 'info'
}

export const LABEL_COLORS = {
  gray: '#868e96', red: '#e03131', orange: '#e8590c', yellow: '#f08c00', green: '#2f9e44',
  teal: '#0c8599', blue: '#1971c2', purple: '#7048e8', pink: '#c2255c',
} as const
export type LabelColor = keyof typeof LABEL_COLORS

const TYPE_COLOR: Partial<Record<CalloutType, LabelColor>> = {
  info: 'blue', note: 'blue', update: 'blue', todo: 'blue',
  tip: 'teal', time: 'teal', abstract: 'teal', definition: 'teal',
  idea: 'yellow', question: 'yellow',
  important: 'purple', decision: 'purple', example: 'purple',
  warning: 'orange', place: 'orange',
  caution: 'pink', bug: 'pink',
  danger: 'red', failure: 'red',
  success: 'green', goal: 'green', steps: 'green',
  quote: 'gray', seealso: 'gray', column: 'gray',
}

export const isLabelColor = (name: unknown): name is LabelColor => typeof name === 'string' && Object.hasOwn(LABEL_COLORS, name)

/** The ink colour of a callout (null: plain text colour); a column takes its meta colour. */
export function calloutColor(type: string, meta: string | null = null): string | null {
  if (type === 'column') return LABEL_COLORS[isLabelColor(meta) ? meta : 'gray']
  const name = TYPE_COLOR[type as CalloutType]
  return name ? LABEL_COLORS[name] : null
}

/** English type names, for places without translations (exports, the renderer). */
export const CALLOUT_ENGLISH: Record<CalloutType, string> = {
  fold: 'Fold', box: 'Box', panel: 'Panel', info: 'Info', note: 'Note', update: 'Update', tip: 'Tip',
  idea: 'Idea', important: 'Important', warning: 'Warning', caution: 'Caution', danger: 'Danger',
  success: 'Success', failure: 'Failure', bug: 'Bug', todo: 'Todo', goal: 'Goal', decision: 'Decision',
  time: 'Time', steps: 'Steps', place: 'Place', quote: 'Quote', example: 'Example', abstract: 'Abstract',
  question: 'Question', definition: 'Definition', seealso: 'See also', kanban: 'Kanban board', column: 'Column',
}

/** The first line of a callout: "> [!WORD|META]F title" (">" and the space before "[!" optional). */
export const CALLOUT_LINE = /^>[ ]?\[!([\w-]+)(?:\|([\w-]+))?\]([+-])?[ ]?(.*)$/
