import { spawnSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { CATALOG_INDEX } from './catalogIndex'

const WEB = join(__dirname, '../..')
const SCRIPT = join(WEB, 'scripts/genCatalogIndex.mjs')
const gen = (...args: string[]) => spawnSync(process.execPath, [SCRIPT, ...args], { encoding: 'utf8' })

const made: string[] = []
afterEach(() => {
  for (const dir of made.splice(0)) rmSync(dir, { recursive: true, force: true })
})

/** A front end of a few files in a folder of its own. */
function tree(files: Record<string, string>): string {
  const root = mkdtempSync(join(tmpdir(), 'ml-catalog-'))
  made.push(root)
  for (const [path, text] of Object.entries({ 'src/ui/.keep': '', ...files })) {
    mkdirSync(join(root, path, '..'), { recursive: true })
    writeFileSync(join(root, path), text)
  }
  return root
}

describe('the catalogue index', () => {
  it('is current with the sources', () => {
    const run = gen('--check')
    expect(run.stderr).toBe('')
    expect(run.status).toBe(0)
  })

  it('lists the windows of the sources', () => {
    expect(CATALOG_INDEX.windows.some((w) => w.file === 'frame/QuickSwitcher.tsx' && w.component === 'Modal')).toBe(true)
  })

  it('--check fails after a new Modal and passes after regenerating', () => {
    const root = tree({ 'src/a/One.tsx': 'export const One = () => <Modal title="One" onClose={close} />\n' })
    expect(gen('--root', root).status).toBe(0)
    expect(gen('--root', root, '--check').status).toBe(0)
    writeFileSync(join(root, 'src/a/Two.tsx'), 'export const Two = () => (\n  <Modal\n    title={t("two")}\n    width="lg"\n  />\n)\n')
    const stale = gen('--root', root, '--check')
    expect(stale.status).toBe(1)
    expect(stale.stderr).toContain('out of date')
    expect(gen('--root', root).status).toBe(0)
    expect(gen('--root', root, '--check').status).toBe(0)
  })

  it('reads the settings registry when there is one, with the English labels and the anchors', async () => {
    const root = tree({
      'src/settings/registry.ts':
        "export const SECTION_LABEL: Record<string, string> = { about: 'landing:about' }\n" +
        "export const SETTING_ENTRIES: readonly { id: string; section: string; label: string }[] = [{ id: 'about.feedback', section: 'about', label: 'landing:feedback.title' }]\n",
      'src/i18n/locales/en/landing.json': JSON.stringify({ about: 'About', feedback: { title: 'Feedback' } }),
      'src/settings/About.tsx': 'export const A = () => (\n  <div data-setting="about.feedback" />\n)\n',
    })
    expect(gen('--root', root).status).toBe(0)
    const { readFileSync } = await import('node:fs')
    const text = readFileSync(join(root, 'src/ui/catalogIndex.ts'), 'utf8')
    const index = JSON.parse(text.slice(text.indexOf('= ') + 2))
    expect(index.settings).toEqual([
      { id: 'about.feedback', name: 'Feedback', path: 'Settings > About > Feedback', source: ['settings/About.tsx:2'], gate: 'all', status: 'anchored' },
    ])
    expect(index.windows).toEqual([])
  })
})
