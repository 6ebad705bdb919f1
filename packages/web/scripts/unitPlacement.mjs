// Lists where unitProjects.ts places each unit test file, with the rules that keep a file
// isolated: `node scripts/unitPlacement.mjs [--isolated | --shared]`.
import { fileURLToPath } from 'node:url'
import { runnerImport } from 'vite'

const root = fileURLToPath(new URL('..', import.meta.url))
const { module } = await runnerImport(fileURLToPath(new URL('../unitProjects.ts', import.meta.url)))
const only = process.argv[2]
let shared = 0
const placements = module.placeUnitFiles(root)
for (const p of placements) {
  const isolated = p.reasons.length > 0
  if (!isolated) shared++
  if ((only === '--isolated' && !isolated) || (only === '--shared' && isolated)) continue
  console.log(`${isolated ? 'isolated' : `${p.environment === 'jsdom' ? 'dom' : 'node'}-shared`}\t${p.file}${isolated ? `\t${p.reasons.join('; ')}` : ''}`)
}
console.log(`${shared} of ${placements.length} files share workers`)
