// Writes the developer catalogue's index, src/ui/catalogIndex.ts, from the sources:
//   settings: the settings window's registry (`SETTING_ENTRIES` of src/settings/registry.ts, path
//             "Settings > section > label", source = the files holding `data-setting="<id>"`);
//             without a registry, the panes' `data-setting` anchors alone
//   windows:  every use of `Modal`, `ConfirmModal` and `Popover` in src/**/*.tsx
//   flows, sites: the short lists written below; reuse stays empty.
//
//   node scripts/genCatalogIndex.mjs            write the index
//   node scripts/genCatalogIndex.mjs --check    exit 1 when the written index is out of date
//   --root <dir>                                a front end other than this one (its src/ is read)
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { dirname, join, relative } from 'node:path'
import { fileURLToPath } from 'node:url'
import ts from 'typescript'

const args = process.argv.slice(2)
const check = args.includes('--check')
const rootAt = args.indexOf('--root')
const ROOT = rootAt >= 0 ? args[rootAt + 1] : join(dirname(fileURLToPath(import.meta.url)), '..')
const SRC = join(ROOT, 'src')
const OUT = join(SRC, 'ui/catalogIndex.ts')

const FLOWS = [
  { id: 'flow-1', name: 'Create an account', path: 'Onboarding > Create account', source: ['Onboarding.tsx', 'CreateStep.tsx'], scope: 'Sign-up with a new phrase up to the workspace with its sample notes.' },
  { id: 'flow-2', name: 'Sign in with a recovery phrase', path: 'Onboarding > Sign in', source: ['SignInStep.tsx'], scope: 'Phrase typed or pasted; QR and hand-off not replayed.' },
  { id: 'flow-3', name: 'Quick add a dated event', path: 'Ctrl+K > "+Dentist fri 3pm 1h before"', source: ['QuickSwitcher.tsx', 'quickAddParse.ts'], scope: 'Create rows, chips and the event written; other makers not replayed.' },
  { id: 'flow-4', name: 'Add to a list', path: 'Ctrl+K > "milk, eggs >> Groceries"', source: ['QuickSwitcher.tsx', 'switcherQuery.ts'], scope: 'New task list and appends; blocked targets observed in unit tests.' },
  { id: 'flow-5', name: 'Try the demo', path: '?demo=1', source: ['startDemo.ts', 'seedDemoVault.ts'], scope: 'Local account with the samples; no service calls.' },
]
const SITES = [
  { id: 'site-1', name: 'Landing page', path: '/', source: ['LandingPage.tsx'], status: 'planned', gap: 'Not built yet.' },
  { id: 'site-2', name: 'Account connection return', path: '/auth/connect', source: ['public/auth-connect.js'], status: 'planned', gap: 'Not built yet.' },
  { id: 'site-3', name: 'Not found', path: '/404.html', source: ['public/404.html'], status: 'planned', gap: 'Not built yet.' },
]

function walk(dir, out = []) {
  if (!existsSync(dir)) return out
  for (const entry of readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) walk(path, out)
    else if (entry.name.endsWith('.tsx') && !/\.test\.tsx$/.test(entry.name)) out.push(path)
  }
  return out
}

const files = walk(SRC).filter((f) => !f.startsWith(join(SRC, 'test')))
const sources = files.map((file) => ({ file: relative(SRC, file).split('\\').join('/'), lines: readFileSync(file, 'utf8').split('\n') }))

/** An attribute's expression on the lines of an element (up to its closing ">"). */
function attribute(lines, at, name) {
  const text = lines.slice(at, at + 12).join('\n')
  const end = text.search(/\/?>\s*$/m)
  const head = end > 0 ? text.slice(0, end + 2) : text
  const m = new RegExp(`\\b${name}=(\\{[^}]*\\}|"[^"]*")`).exec(head)
  return m ? m[1].replace(/^\{|\}$/g, '').replace(/^"|"$/g, '') : null
}

const KINDS = { Modal: 'shared-modal', ConfirmModal: 'shared-modal', Popover: 'shared-popover' }
const windows = []
for (const { file, lines } of sources) {
  lines.forEach((line, i) => {
    for (const m of line.matchAll(/<(Modal|ConfirmModal|Popover)\b/g)) {
      windows.push({
        file,
        line: i + 1,
        kind: KINDS[m[1]],
        component: m[1],
        title: attribute(lines, i, 'title') ?? attribute(lines, i, 'label'),
        size: attribute(lines, i, 'width'),
        close: attribute(lines, i, 'onClose') ?? attribute(lines, i, 'onCancel'),
      })
    }
  })
}

const anchors = new Map()
for (const { file, lines } of sources) {
  lines.forEach((line, i) => {
    for (const m of line.matchAll(/data-setting="([^"]+)"/g)) anchors.set(m[1], [...(anchors.get(m[1]) ?? []), `${file}:${i + 1}`])
  })
}

/** The registry's entries, read from its source (a module of its own, without imports). */
async function registry() {
  const file = join(SRC, 'settings/registry.ts')
  if (!existsSync(file)) return null
  const js = ts.transpileModule(readFileSync(file, 'utf8'), { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } }).outputText
  if (/^\s*import\s/m.test(js)) return null
  const mod = await import(`data:text/javascript;base64,${Buffer.from(js).toString('base64')}`)
  return Array.isArray(mod.SETTING_ENTRIES) ? { entries: mod.SETTING_ENTRIES, sections: mod.SECTION_LABEL ?? {} } : null
}

const english = new Map()
/** A translation key's English text; any other label as it is. */
function englishText(label) {
  const m = /^([a-zA-Z]+):(.+)$/.exec(label ?? '')
  if (!m) return label ?? ''
  if (!english.has(m[1])) {
    const path = join(SRC, `i18n/locales/en/${m[1]}.json`)
    english.set(m[1], existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : {})
  }
  const value = m[2].split('.').reduce((node, k) => (node && typeof node === 'object' ? node[k] : undefined), english.get(m[1]))
  return typeof value === 'string' ? value : label
}

const read = await registry()
const settings = read
  ? read.entries.map((e) => ({
      id: e.id,
      name: englishText(e.label),
      path: ['Settings', englishText(read.sections[e.section] ?? e.section), ...(e.isSection ? [] : [englishText(e.label)])].join(' > '),
      source: anchors.get(e.id) ?? [],
      gate: e.shownOn ?? 'all',
      status: anchors.has(e.id) ? 'anchored' : 'registry only',
    }))
  : [...anchors].map(([id, source]) => ({ id, name: id, path: `Settings > ${id}`, source, gate: 'all', status: 'anchored' }))

const index = {
  scope: `Generated from the sources by scripts/genCatalogIndex.mjs; settings from ${read ? 'the settings registry' : 'the panes’ anchors'}.`,
  flows: FLOWS,
  reuse: [],
  sites: SITES,
  settings,
  windows,
}

const text = `// Generated by scripts/genCatalogIndex.mjs from the sources; do not edit.
import type { CatalogIndex } from './catalogTypes'

export const CATALOG_INDEX: CatalogIndex = ${JSON.stringify(index, null, 2)}
`

if (check) {
  const current = existsSync(OUT) ? readFileSync(OUT, 'utf8') : ''
  if (current !== text) {
    console.error(`${relative(ROOT, OUT)} is out of date: run node scripts/genCatalogIndex.mjs`)
    process.exit(1)
  }
  console.log(`${relative(ROOT, OUT)} is current (${settings.length} settings, ${windows.length} windows)`)
} else {
  writeFileSync(OUT, text)
  console.log(`wrote ${relative(ROOT, OUT)} (${settings.length} settings, ${windows.length} windows)`)
}
