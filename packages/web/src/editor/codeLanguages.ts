// The code grammars beyond the common set, loaded when first needed by the
// editor's highlighter and the renderer's.
import type { LanguageFn } from 'highlight.js'

/** Grammars loaded on demand (highlight.js language modules). */
export const EXTRA_LANGUAGES = [
  'apache', 'clojure', 'cmake', 'dart', 'dockerfile', 'dos', 'elixir', 'groovy', 'haskell',
  'julia', 'latex', 'matlab', 'nginx', 'powershell', 'properties', 'protobuf', 'scala',
] as const
export type ExtraLanguage = (typeof EXTRA_LANGUAGES)[number]

const LOADERS: Record<ExtraLanguage, () => Promise<{ default: LanguageFn }>> = {
  apache: () => import('highlight.js/lib/languages/apache'),
  clojure: () => import('highlight.js/lib/languages/clojure'),
  cmake: () => import('highlight.js/lib/languages/cmake'),
  dart: () => import('highlight.js/lib/languages/dart'),
  dockerfile: () => import('highlight.js/lib/languages/dockerfile'),
  dos: () => import('highlight.js/lib/languages/dos'),
  elixir: () => import('highlight.js/lib/languages/elixir'),
  groovy: () => import('highlight.js/lib/languages/groovy'),
  haskell: () => import('highlight.js/lib/languages/haskell'),
  julia: () => import('highlight.js/lib/languages/julia'),
  latex: () => import('highlight.js/lib/languages/latex'),
  matlab: () => import('highlight.js/lib/languages/matlab'),
  nginx: () => import('highlight.js/lib/languages/nginx'),
  powershell: () => import('highlight.js/lib/languages/powershell'),
  properties: () => import('highlight.js/lib/languages/properties'),
  protobuf: () => import('highlight.js/lib/languages/protobuf'),
  scala: () => import('highlight.js/lib/languages/scala'),
}

/** The grammar of one of the extra languages. */
export async function loadGrammar(name: ExtraLanguage): Promise<LanguageFn> {
  return (await LOADERS[name]()).default
}
