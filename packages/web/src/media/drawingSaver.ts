// When a drawing is written back: every change of the editor gives a signature (the scene
// version of its elements and the three grid keys); zoom, pan and selection leave it as it is.
// A signature other than the saved one writes the scene 500 ms after the last such change, or
// at once when flushed. A write happens only when the serialised text differs from the last one.

export const DRAWING_SAVE_DELAY_MS = 500

interface GridState {
  gridModeEnabled?: unknown
  gridSize?: unknown
  gridStep?: unknown
}

/** The part of a change that a save follows. */
export function drawingSignature(sceneVersion: number, state: GridState): string {
  return `${sceneVersion}|${state.gridModeEnabled === true ? 1 : 0}|${String(state.gridSize ?? '')}|${String(state.gridStep ?? '')}`
}

export interface DrawingSaver {
  /** A change of the editor with its signature; the first one is the baseline. */
  change(signature: string): void
  /** Asks for a save after the delay (a picture stored meanwhile). */
  schedule(): void
  /** Writes a waiting save now. */
  flush(): void
  pending(): boolean
  /** Drops the timer; a waiting save is written first. */
  dispose(): void
}

export interface DrawingSaverOptions {
  /** The text of the scene as it stands now, and the signature it was taken at; null when nothing can be written. */
  serialize(): { text: string; signature: string } | null
  write(text: string): void
  /** The last text written (the body the editor opened with). */
  savedText: string
  delay?: number
}

export function createDrawingSaver({ serialize, write, savedText, delay = DRAWING_SAVE_DELAY_MS }: DrawingSaverOptions): DrawingSaver {
  let baseline: string | null = null
  let seen: string | null = null
  let last = savedText
  let timer: ReturnType<typeof setTimeout> | undefined
  let waiting = false

  const save = () => {
    clearTimeout(timer)
    timer = undefined
    if (!waiting) return
    waiting = false
    const out = serialize()
    if (!out) return
    baseline = out.signature
    if (out.text === last) return
    last = out.text
    write(out.text)
  }
  const schedule = () => {
    waiting = true
    clearTimeout(timer)
    timer = setTimeout(save, delay)
  }
  return {
    change(signature) {
      if (baseline === null) baseline = signature
      // Changes that move nothing (zoom, pan, selection) neither save nor put a waiting save off.
      if (signature === seen) return
      seen = signature
      if (signature !== baseline) schedule()
    },
    schedule,
    flush: save,
    pending: () => waiting,
    dispose() {
      save()
      clearTimeout(timer)
    },
  }
}
