// A password drawn with each character coloured by its class, so look-alike characters
// (l and 1, O and 0) are told apart when read out or typed over.
export type CharClass = 'digit' | 'upper' | 'letter' | 'symbol'

/** The class of one character: digits, upper- or title-case letters, other letters, the rest. */
export function charClass(ch: string): CharClass {
  if (/^\p{Nd}$/u.test(ch)) return 'digit'
  if (/^[\p{Lu}\p{Lt}]$/u.test(ch)) return 'upper'
  if (/^\p{L}$/u.test(ch)) return 'letter'
  return 'symbol'
}

const CLASS_COLOURS: Record<CharClass, string> = {
  digit: 'text-accent',
  upper: 'text-success',
  letter: 'text-fg',
  symbol: 'text-warning',
}

/** The password's characters (whole code points) in runs of one class. */
export function classRuns(password: string): { cls: CharClass; text: string }[] {
  const runs: { cls: CharClass; text: string }[] = []
  for (const ch of password) {
    const cls = charClass(ch)
    const last = runs.at(-1)
    if (last?.cls === cls) last.text += ch
    else runs.push({ cls, text: ch })
  }
  return runs
}

/** Runs drawn in colour; a longer text (a hostile sync) shows the rest plain rather than as a span a character. */
export const COLOURED_RUNS = 256

export function ColoredPassword({ password, className = '' }: { password: string; className?: string }) {
  const runs = classRuns(password)
  const rest = runs.slice(COLOURED_RUNS).map((r) => r.text).join('')
  return (
    <bdi dir="ltr" data-ml-colored-password="" className={`font-mono tracking-wide break-all ${className}`}>
      {runs.slice(0, COLOURED_RUNS).map((run, i) => (
        <span key={i} data-class={run.cls} className={CLASS_COLOURS[run.cls]}>
          {run.text}
        </span>
      ))}
      {rest}
    </bdi>
  )
}
