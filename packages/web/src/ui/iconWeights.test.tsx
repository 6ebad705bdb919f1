// The build's icon drawings (iconWeightsPlugin.ts) against the package's own: every icon the
// application imports, in every weight it ships, draws the same SVG; and no screen asks for a
// weight the build leaves out.
import { readFileSync, readdirSync, statSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join, relative } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import * as Phosphor from '@phosphor-icons/react'
import { type ElementType, createElement } from 'react'
import { renderToStaticMarkup } from 'react-dom/server'
import ts from 'typescript'
import { describe, expect, it } from 'vitest'
import { drawnShapes } from '../../iconWeightsPlugin'
import { DRAWN_WEIGHTS, IconDrawings } from './iconWeights'

const SRC = join(dirname(fileURLToPath(import.meta.url)), '..')
const DEFS = join(dirname(createRequire(import.meta.url).resolve('@phosphor-icons/react/package.json')), 'dist/defs')

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) return sourceFiles(path)
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !path.includes(`${join(SRC, 'test')}`) ? [path] : []
  })
}
const FILES = sourceFiles(SRC)

/** Every icon the application imports by name from the package. */
function importedIcons(): string[] {
  const names = new Set<string>()
  for (const file of FILES) {
    const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest)
    for (const s of source.statements) {
      if (!ts.isImportDeclaration(s) || (s.moduleSpecifier as ts.StringLiteral).text !== '@phosphor-icons/react') continue
      const bindings = s.importClause?.isTypeOnly ? undefined : s.importClause?.namedBindings
      if (bindings && ts.isNamespaceImport(bindings)) throw new Error(`${relative(SRC, file)} imports the whole icon set`)
      for (const e of bindings?.elements ?? []) if (!e.isTypeOnly) names.add((e.propertyName ?? e.name).text)
      // A context weight would escape the scan of weight props below.
      if (names.has('IconContext')) throw new Error(`${relative(SRC, file)} sets icons through IconContext`)
    }
  }
  return [...names].filter((n) => n !== 'IconBase').sort()
}

const ICONS = importedIcons()
const markup = (component: ElementType, props: object) => renderToStaticMarkup(createElement(component as ElementType<object>, props))

describe('the build’s icon drawings', () => {
  it('finds the icons the screens import', () => {
    // A scan that found nothing would pass every comparison below.
    expect(ICONS.length).toBeGreaterThan(100)
    expect(ICONS).toEqual(expect.arrayContaining(['Trash', 'PushPin', 'MagnifyingGlass']))
  })

  it.each(ICONS)('%s draws as the package draws it in every shipped weight', async (name) => {
    const packageIcon = (Phosphor as unknown as Record<string, ElementType | undefined>)[name]
    expect(packageIcon, `${name} is not a package icon`).toBeDefined()
    const weights = (await import(/* @vite-ignore */ pathToFileURL(join(DEFS, `${name}.es.js`)).href)).default
    const built = new IconDrawings(drawnShapes(weights))
    for (const weight of DRAWN_WEIGHTS) {
      const theirs = markup(packageIcon!, { weight, size: 20, color: 'red', mirrored: weight === 'bold' })
      const ours = markup(Phosphor.IconBase, { weights: built, weight, size: 20, color: 'red', mirrored: weight === 'bold' })
      expect(theirs).toMatch(/<path d="M/)
      expect(ours, `${name} ${weight}`).toBe(theirs)
      // Built once, then the same drawing each time.
      expect(built.get(weight)).toBe(built.get(weight))
    }
    // Weights the build leaves out draw nothing rather than something else.
    expect(built.get('thin')).toBeUndefined()
    expect(built.get('constructor')).toBeUndefined()
  })

  // A type check of the whole front end: work that grows with the code, minutes on a busy machine.
  it('no screen asks for a weight the build leaves out', { timeout: 300_000 }, () => {
    const config = ts.getParsedCommandLineOfConfigFile(join(SRC, '../tsconfig.json'), { noEmit: true }, { ...ts.sys, onUnRecoverableConfigFileDiagnostic: () => {} })!
    const program = ts.createProgram(FILES, config.options)
    const checker = program.getTypeChecker()
    const asked = new Map<string, string[]>()
    const refused: string[] = []
    const visit = (node: ts.Node, file: ts.SourceFile) => {
      if (ts.isJsxAttribute(node) && node.name.getText(file) === 'weight' && node.initializer) {
        const where = `${relative(SRC, file.fileName)}:${file.getLineAndCharacterOfPosition(node.getStart(file)).line + 1}`
        const value = ts.isJsxExpression(node.initializer) ? node.initializer.expression! : node.initializer
        const type = ts.isStringLiteral(value) ? checker.getStringLiteralType(value.text) : checker.getTypeAtLocation(value)
        for (const t of type.isUnion() ? type.types : [type]) {
          if (t.flags & ts.TypeFlags.Undefined) continue
          if (!t.isStringLiteral()) refused.push(`${where}: a weight of type ${checker.typeToString(t)}`)
          else if (!(DRAWN_WEIGHTS as readonly string[]).includes(t.value)) refused.push(`${where}: "${t.value}"`)
          else asked.set(t.value, [...(asked.get(t.value) ?? []), where])
        }
      }
      ts.forEachChild(node, (child) => visit(child, file))
    }
    for (const file of program.getSourceFiles()) if (FILES.includes(file.fileName)) visit(file, file)
    expect(refused).toEqual([])
    // The scan reads the weights the screens do use.
    expect([...asked.keys()].sort()).toEqual(['bold', 'duotone', 'fill', 'regular'])
  })
})
