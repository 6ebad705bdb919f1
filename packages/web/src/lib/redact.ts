// Addresses in log lines: a phrase hand-off link carries the recovery phrase in
// its fragment, which must never reach a log or a bug report.
export function redactPhrase(text: string): string {
  return text.replace(/#phrase=[^\s"'<>]*/gi, '#phrase=[removed]')
}
