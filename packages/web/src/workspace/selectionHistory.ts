// Back and forward through the items opened in this page: at most 100 ids and a cursor, in memory.
export const HISTORY_LIMIT = 100

export interface SelectionHistory {
  /** Records a newly selected id (a step's own arrival only clears its marker). */
  note(id: string): void
  /**
   * Walks from the cursor (-1 back, +1 forward), skipping the open item, and tries each entry;
   * the first that opens becomes the cursor. False when none did. Steps take turns: a press
   * while the last one is still opening starts from where that one arrives.
   */
  step(by: 1 | -1, openId: () => string | null, open: (id: string) => Promise<boolean>): Promise<boolean>
  /** Distinct ids, most recent first (the switcher's recent items). */
  recent(): string[]
  entries(): readonly string[]
  cursor(): number
}

export function createSelectionHistory(): SelectionHistory {
  let entries: string[] = []
  let cursor = -1
  let stepping: string | null = null
  let turn: Promise<unknown> = Promise.resolve()

  async function walk(by: 1 | -1, openId: string | null, open: (id: string) => Promise<boolean>): Promise<boolean> {
    for (let i = cursor + by; i >= 0 && i < entries.length; i += by) {
      const id = entries[i]
      if (id === openId) continue
      stepping = id
      const opened = await open(id)
      if (stepping === id) stepping = null
      if (opened) {
        cursor = i
        return true
      }
    }
    return false
  }

  return {
    note(id) {
      if (stepping === id) {
        stepping = null
        return
      }
      if (entries[cursor] === id) return
      entries = [...entries.slice(0, cursor + 1), id].slice(-HISTORY_LIMIT)
      cursor = entries.length - 1
    },
    step(by, openId, open) {
      const run = turn.then(() => walk(by, openId(), open))
      turn = run.catch(() => {})
      return run
    },
    recent() {
      return [...new Set([...entries].reverse())]
    },
    entries: () => entries,
    cursor: () => cursor,
  }
}
