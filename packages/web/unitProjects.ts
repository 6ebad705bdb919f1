// Places each unit test file in a vitest project: files that leave nothing behind in their
// worker share workers (`isolate: false`), so React, TipTap and the rest are imported once per
// worker rather than once per file; every other file keeps a fresh worker of its own.
//
// The placement is read from each file's text by the rules below, so a new file is placed by
// the same rules as the old ones. The rules are strict: whatever a rule cannot tell apart
// (a stub that may outlive the file, a mock, a global written) keeps the file isolated.
// Isolated files never meet the shared ones (they run in workers of their own), so only what
// the shared files do to their worker matters. `node scripts/unitPlacement.mjs` lists the files
// with the rule that keeps each one isolated.
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import type { TestProjectInlineConfiguration } from 'vitest/config'


export interface Placement {
  /** Path from the package root ("src/lib/textMatch.test.ts"). */
  file: string
  /** The DOM files and the Node files share workers apart, as workers of one environment. */
  environment: 'node' | 'jsdom'
  /** Why the file keeps a worker of its own; empty when it shares. */
  reasons: string[]
}

const TEST_FILE = /\.test\.tsx?$/

/** Each `afterEach(…)` / `afterAll(…)` call's argument text: what runs after every file's tests. */
function afterHookBodies(text: string): string {
  const bodies: string[] = []
  for (const m of text.matchAll(/\bafter(?:Each|All)\s*\(/g)) {
    let depth = 1
    let i = m.index + m[0].length
    const start = i
    for (; i < text.length && depth > 0; i++) {
      const c = text[i]
      if (c === '(') depth++
      else if (c === ')') depth--
    }
    bodies.push(text.slice(start, i - 1))
  }
  return bodies.join('\n')
}

interface Rule {
  why: string
  /** True when the file is kept isolated by this rule. */
  keeps(text: string, after: string): boolean
}

const STATE_CHANGER =
  /^(?:set|reset|register|unregister|install|uninstall|configure|plug|unplug|enable|disable|override|prime|seed|hold|release|subscribe|start|stop|clear|forget|remember|mark|record|load|init)(?:[A-Z0-9_]\w*)?$|^__|ForTests?$/

// Functions named after what they count or hold (constants, in capitals, are no state).
const isStateReader = (name: string) =>
  !/^[A-Z0-9_]+$/.test(name) && (/cache|pending|held|listeners?/i.test(name) || /(?:Size|Count|Chars|Stats|Calls|Writes|Log)$/.test(name))

/** The names a file imports as values from the app's own modules (`@/…` or relative). */
function importedNames(text: string): string[] {
  const names: string[] = []
  for (const m of text.matchAll(/\bimport\s+(?!type\b)([^'";]*?)\s+from\s+['"]((?:@\/|\.)[^'"]*)['"]/g)) {
    const clause = m[1]
    const braces = /\{([^}]*)\}/.exec(clause)
    if (braces) {
      for (const part of braces[1].split(',')) {
        const spec = part.trim()
        if (!spec || spec.startsWith('type ')) continue
        // "a as b": the module's name is a.
        names.push(spec.split(/\s+as\s+/)[0].trim())
      }
    }
    // A namespace or default import reaches every export: strict, counted as a setter.
    if (/^\s*(?:\*|[\w$]+\s*(?:,|$))/.test(clause)) names.push('__whole module')
  }
  return names
}

const has = (re: RegExp) => (text: string) => re.test(text)

const RULES: Rule[] = [
  // Mocks replace modules in the worker's module graph, which shared files read after this one.
  { why: 'mocks modules', keeps: has(/\bvi\s*\.\s*(?:mock|doMock|unmock|doUnmock|importMock|importActual|resetModules)\b/) },
  {
    why: 'stubs globals without undoing it after its tests',
    keeps: (text, after) => /\bvi\s*\.\s*stubGlobal\b/.test(text) && !/\bvi\s*\.\s*unstubAllGlobals\s*\(/.test(after),
  },
  {
    why: 'stubs the environment without undoing it after its tests',
    keeps: (text, after) => /\bvi\s*\.\s*stubEnv\b/.test(text) && !/\bvi\s*\.\s*unstubAllEnvs\s*\(/.test(after),
  },
  {
    why: 'turns fake timers on without turning them off after its tests',
    keeps: (text, after) => /\buseFakeTimers\b|\bsetSystemTime\b/.test(text) && !/\bvi\s*\.\s*useRealTimers\s*\(/.test(after),
  },
  // setup.ts installs one in-memory IndexedDB per worker: a shared worker's files would see each other's databases.
  { why: 'uses IndexedDB', keeps: has(/\bindexedDB\b|\bIDB[A-Z]\w*|fake-indexeddb|['"]dexie['"]|@\/store\/(?:db|localSeal)['"]|sealedStore/) },
  { why: 'uses web storage', keeps: has(/\b(?:localStorage|sessionStorage)\b/) },
  // setup.ts keeps a file's channels to its worker thread, not to the file.
  { why: 'uses BroadcastChannel', keeps: has(/\bBroadcastChannel\b/) },
  { why: 'talks to the sync service', keeps: has(/\b(?:startSyncServer|useSyncServer|syncServer|syncDevices|serviceAccounts)\b/) },
  { why: 'changes the translation service', keeps: has(/\b(?:changeLanguage|addResourceBundle|addResources?|removeResourceBundle|loadLanguages|loadNamespaces|setDefaultNamespace|use)\s*\(|\b(?:i18n|i18next)\s*\.\s*(?:init|language\s*=)/) },
  // The native host's stand-in lives on `window` (window.__FW__) and the bindings hold on to it.
  { why: 'installs the native host stand-in', keeps: has(/\binstallNativeDouble\b|nativeDouble|__FW(?:_DOUBLE)?__/) },
  {
    why: 'writes a global',
    keeps: has(
      /\b(?:globalThis|window|self|global|document|navigator|location|history|screen|process\.env)\s*(?:\.\s*\w+|\[[^\]]+\])+\s*(?:[-+*/|&?]|\?\?)?=(?!=)|\bObject\s*\.\s*(?:defineProperty|defineProperties|assign|setPrototypeOf)\s*\(|\bReflect\s*\.\s*(?:set|defineProperty)\s*\(|\bdelete\s+(?:globalThis|window|document|navigator)\b/,
    ),
  },
  {
    why: 'changes the document, the history or the page’s listeners',
    keeps: has(
      /\bdocument\s*\.\s*(?:body|head|documentElement)\s*\.\s*(?:append|appendChild|prepend|insertBefore|insertAdjacent\w*|replaceChildren|setAttribute|removeAttribute|toggleAttribute|classList|style|dataset|innerHTML|textContent)\b|\bdocument\s*\.\s*(?:title|cookie|designMode|write)\b|\bhistory\s*\.\s*(?:pushState|replaceState|back|forward|go)\b|\blocation\s*\.\s*(?:assign|replace|reload|hash|href|search|pathname)\b|\b(?:window|document|globalThis|self)\s*\.\s*(?:addEventListener|on\w+\s*=)|\bcustomElements\s*\.\s*define\b/,
    ),
  },
  { why: 'changes the process', keeps: has(/\bprocess\s*\.\s*(?:on|once|chdir|exitCode|umask|setMaxListeners|emitWarning)\b/) },
  // A DOM environment's options (its address) differ from the shared workers' page.
  { why: 'sets environment options', keeps: has(/@vitest-environment-options/) },
  {
    why: 'renders with the testing library without its clean-up after each test',
    keeps: (text, after) =>
      /import\s*\{[^}]*\b(?:render|renderHook)\b[^}]*\}\s*from\s*['"]@testing-library\/react['"]/.test(text) && !/\bcleanup\b/.test(after),
  },
  {
    why: 'mounts React roots without unmounting them after its tests',
    keeps: (text, after) => /\bcreateRoot\s*\(|\bhydrateRoot\s*\(|\bcreatePortal\s*\(/.test(text) && !/\bunmount\s*\(/.test(after),
  },
  // A file that counts what a module holds (textMatch's fold cache) expects the module as a
  // fresh worker has it, not as the files before it in a shared worker left it.
  {
    why: 'reads how much module state holds',
    keeps: (text) => importedNames(text).some(isStateReader),
  },
  // Setters and registrations change module state that the next file in the worker would read.
  {
    why: 'imports a setter or a registration of module state',
    keeps: (text) => importedNames(text).some((name) => STATE_CHANGER.test(name)),
  },
]

// Value imports of the app's own modules (`import type` brings nothing into the worker).
const IMPORT = /(?:^|[\s;])(?:import|export)\s+(type\s+)?(?:[\w*{}\s,$]+?\s+from\s+)?['"]([^'"]+)['"]|\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g
const SUPPORT = /(?:^|\/)(?:test|testing)\//

function resolveImport(src: string, from: string, spec: string): string | null {
  const base = spec.startsWith('@/') ? join(src, spec.slice(2)) : spec.startsWith('.') ? resolve(dirname(from), spec) : null
  if (!base) return null
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')]) {
    if (/\.tsx?$/.test(candidate) && existsSync(candidate) && statSync(candidate).isFile()) return candidate
  }
  return null
}

/** The test support modules (under a test/ or testing/ folder) a file reaches through its imports. */
function supportModules(src: string, file: string, read: (path: string) => string): string[] {
  const seen = new Set([file])
  const pending = [file]
  const support: string[] = []
  while (pending.length) {
    const path = pending.pop()!
    for (const m of read(path).matchAll(IMPORT)) {
      if (m[1]) continue
      const target = resolveImport(src, path, m[2] ?? m[3])
      if (!target || seen.has(target)) continue
      seen.add(target)
      pending.push(target)
      if (SUPPORT.test(relative(src, target))) support.push(target)
    }
  }
  return support.sort()
}

function filesUnder(dir: string): string[] {
  return readdirSync(dir, { recursive: true, encoding: 'utf8' })
    .filter((name) => TEST_FILE.test(name))
    .map((name) => join(dir, name))
    .sort()
}

/** The placement of every unit test file under the package's src/. */
export function placeUnitFiles(root: string): Placement[] {
  const src = join(root, 'src')
  const texts = new Map<string, string>()
  const read = (path: string) => texts.get(path) ?? texts.set(path, readFileSync(path, 'utf8')).get(path)!
  return filesUnder(src).map((path) => {
    const own = read(path)
    // Test support runs as part of the file: the rules read it with the file.
    const support = supportModules(src, path, read).map(read)
    const text = [own, ...support].join('\n')
    const after = afterHookBodies(text)
    const reasons = RULES.filter((rule) => rule.keeps(text, after)).map((rule) => rule.why)
    // A support module is imported once per shared worker: a hook it registers when imported
    // would serve the first file only (fileEnd.ts is the per-file way).
    if (support.some((t) => /^\s*(?:before|after)(?:Each|All)\s*\(/m.test(t))) reasons.push('imports test support that registers hooks when imported')
    return { file: relative(root, path), environment: /@vitest-environment\s+jsdom\b/.test(own) ? 'jsdom' : 'node', reasons }
  })
}

// vitest queues the projects' files in the order of the projects' names (each project's
// longest first): the DOM files that share go first, since they hold the suite's longest files
// (the editor's round trips), and the short Node files last, to fill the end of the run.
const SHARED_NAMES = { jsdom: 'dom-shared', node: 'node-shared' } as const

/**
 * Files named "*.zones.test.ts" run once in each of these time zones, each run in processes
 * of its own: the zone of a worker thread is the process's, fixed at its start.
 */
export const TEST_ZONES = ['America/New_York', 'Europe/London', 'Pacific/Auckland'] as const
const ZONE_FILES = 'src/**/*.zones.test.{ts,tsx}'

/**
 * The unit suite's projects: the isolated files, and the shared ones by environment. Shared
 * workers are forked processes: a worker that lives for many files no longer pays the start
 * that makes threads cheaper, and forks ran the shared files a little faster in our runs.
 */
export function unitProjects(root: string, isolated: { globalSetup: string[] }): TestProjectInlineConfiguration[] {
  const placements = placeUnitFiles(root)
  const shared = (environment: Placement['environment']) =>
    placements.filter((p) => p.reasons.length === 0 && p.environment === environment && !/\.zones\.test\.tsx?$/.test(p.file)).map((p) => p.file)
  return [
    {
      extends: true,
      // Only these files talk to the sync service, and so need the PostgreSQL cluster when asked.
      test: {
        name: 'isolated',
        include: ['src/**/*.test.{ts,tsx}'],
        exclude: [...shared('node'), ...shared('jsdom'), ZONE_FILES],
        globalSetup: isolated.globalSetup,
      },
    },
    ...(['node', 'jsdom'] as const).map((environment) => ({
      extends: true as const,
      test: { name: SHARED_NAMES[environment], include: shared(environment), isolate: false, pool: 'forks' as const },
    })),
    ...TEST_ZONES.map((zone) => ({
      extends: true as const,
      test: { name: `zone ${zone}`, include: [ZONE_FILES], pool: 'forks' as const, env: { TZ: zone } },
    })),
  ]
}
