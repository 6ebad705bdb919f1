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

/** The languages the code block menu offers: fence name, label, aliases. */
export const CODE_LANGUAGES: readonly { name: string; label: string; aliases: readonly string[] }[] = [
  ['html', 'HTML', 'htm xhtml'], ['css', 'CSS', ''], ['javascript', 'JavaScript', 'js jsx mjs cjs'],
  ['typescript', 'TypeScript', 'ts tsx mts cts'], ['python', 'Python', 'py gyp ipython'], ['json', 'JSON', 'jsonc'],
  ['sql', 'SQL', ''], ['bash', 'Bash', 'sh zsh'], ['apache', 'Apache config', 'apacheconf'], ['arduino', 'Arduino', 'ino'],
  ['c', 'C', 'h'], ['clojure', 'Clojure', 'clj edn'], ['cmake', 'CMake', 'cmake.in'], ['cpp', 'C++', 'c++ cc cxx hpp'],
  ['csharp', 'C#', 'cs c#'], ['dart', 'Dart', ''], ['diff', 'Diff', 'patch'], ['dockerfile', 'Dockerfile', 'docker'],
  ['dos', 'Batch (Windows)', 'bat cmd'], ['elixir', 'Elixir', 'ex exs'], ['go', 'Go', 'golang'], ['graphql', 'GraphQL', 'gql'],
  ['groovy', 'Groovy', ''], ['haskell', 'Haskell', 'hs'], ['ini', 'INI / TOML', 'toml'], ['java', 'Java', 'jsp'],
  ['julia', 'Julia', ''], ['kotlin', 'Kotlin', 'kt kts'], ['latex', 'LaTeX', 'tex'], ['less', 'Less', ''], ['lua', 'Lua', ''],
  ['makefile', 'Makefile', 'mk mak make'], ['markdown', 'Markdown', 'md mkdown mkd'], ['matlab', 'MATLAB', ''],
  ['nginx', 'Nginx config', 'nginxconf'], ['objectivec', 'Objective-C', 'objc mm obj-c objective-c'], ['perl', 'Perl', 'pl pm'],
  ['php', 'PHP', ''], ['php-template', 'PHP template', ''], ['powershell', 'PowerShell', 'pwsh ps ps1'],
  ['properties', 'Java properties', ''], ['protobuf', 'Protocol Buffers', 'proto'], ['python-repl', 'Python REPL', 'pycon'],
  ['r', 'R', ''], ['ruby', 'Ruby', 'rb gemspec podspec thor irb'], ['rust', 'Rust', 'rs'], ['scala', 'Scala', ''], ['scss', 'SCSS', ''],
  ['shell', 'Shell session', 'console shellsession'], ['swift', 'Swift', ''], ['vbnet', 'Visual Basic .NET', 'vb'],
  ['wasm', 'WebAssembly', ''], ['xml', 'XML', 'rss atom xsl plist svg'], ['yaml', 'YAML', 'yml'],
].map(([name, label, aliases]) => ({ name, label, aliases: aliases ? aliases.split(' ') : [] }))

const PLAIN = new Set(['', 'plaintext', 'text', 'txt'])

/** A language's label by fence name or alias (null: plain text); other names show as they are. */
export function languageLabel(language: string | null | undefined): string | null {
  const l = (language ?? '').trim().toLowerCase()
  if (PLAIN.has(l)) return null
  const found = CODE_LANGUAGES.find((x) => x.name === l || x.aliases.includes(l))
  return found ? found.label : (language ?? '').trim()
}
