// Media references inside note bodies.

const UUID_CHARS = '[0-9a-f-]{36}'

export function hasMediaRefs(text: string): boolean {
  return new RegExp(`ml:(?:img|file)/${UUID_CHARS}`).test(text ?? '')
}

function tidy(markdown: string): string {
  return markdown
    .split('\n')
    .filter((line) => line.trim() !== '\\')
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
}

/** Removes the picture and attachment links whose ids are in `missing`. */
export function stripMissingMediaRefs(markdown: string, missing: ReadonlySet<string>): string {
  const link = new RegExp(`!?\\[[^\\]\\n]*\\]\\(ml:(?:img|file)/(${UUID_CHARS})(?:\\s+"[^"\\n]*")?\\)(\\{[^}\\n]*\\})?`, 'g')
  let changed = false
  const out = markdown.replace(link, (whole, id: string) => {
    if (!missing.has(id)) return whole
    changed = true
    return ''
  })
  return changed ? tidy(out) : markdown
}
