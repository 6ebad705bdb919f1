// Tags are shown in the reader's language order: case and accents ignored,
// numbers compared by value so that tag2 comes before tag10.

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true })

export function sortTags(tags: readonly string[]): string[] {
  return [...tags].sort((a, b) => collator.compare(a, b))
}
