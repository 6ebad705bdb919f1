// Highlighting of code in rendered Markdown: highlight.js with the editor's
// common grammars and the others, loaded by `prepareHighlighter`.
import hljs from 'highlight.js/lib/core'
import { common } from 'lowlight'
import { EXTRA_LANGUAGES, loadGrammar } from './codeLanguages'

let prepared: Promise<void> | null = null

export function prepareHighlighter(): Promise<void> {
  prepared ??= (async () => {
    for (const [name, grammar] of Object.entries(common)) if (!hljs.getLanguage(name)) hljs.registerLanguage(name, grammar)
    hljs.registerAliases(['htm'], { languageName: 'xml' })
    hljs.registerAliases(['objective-c'], { languageName: 'objectivec' })
    await Promise.all(
      EXTRA_LANGUAGES.map(async (name) => {
        const grammar = await loadGrammar(name).catch(() => null)
        if (grammar && !hljs.getLanguage(name)) hljs.registerLanguage(name, grammar)
      }),
    )
  })()
  return prepared
}

/** The code as highlighted spans (text escaped), or null when the language is unknown or it fails. */
export function highlightCode(code: string, language: string): string | null {
  if (!language || !hljs.getLanguage(language)) return null
  try {
    return hljs.highlight(code, { language, ignoreIllegals: true }).value
  } catch {
    return null
  }
}
