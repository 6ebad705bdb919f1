// Module rules of the front end: no import loops between modules, every module in its
// subsystem's folder under src/ (only the entry stays at the root), and the folders in floors.
//
// The floors, bottom to top; a folder imports only from its own floor and those beneath it,
// and within a floor only from the folders listed before it. Tests and test support (src/test/,
// *.test.*, e2e/, bench/) may import across floors.
const LAYERS = [
  ['base', ['native', 'lib', 'i18n', 'io']],
  ['data', ['journal', 'store']],
  ['kit', ['ui']],
  ['services', ['security', 'account', 'sync']],
  ['components', ['looks', 'media', 'editor']],
  ['screens', ['workspace', 'calendar', 'lists', 'items', 'frame']],
  ['top', ['settings', 'catalogue', 'onboarding', 'shell', 'main.tsx']],
]

const TEST_CODE = ['\\.test\\.', '^src/test/', '^e2e/', '^bench/']
const place = (folder) => (folder.endsWith('.tsx') ? `^src/${folder.replace('.', '\\.')}$` : `^src/${folder}/`)
const anyOf = (folders) => `(${folders.map(place).join('|')})`
const named = (layer) => `${layer[0]} (${layer[1].join(', ')})`

const layerRules = LAYERS.slice(0, -1).map((layer, i) => ({
  name: `layer-${layer[0]}`,
  severity: 'error',
  comment: `Floor ${named(layer)} stands below ${LAYERS.slice(i + 1).map(named).join(', ')}: it may not import from them.`,
  from: { path: anyOf(layer[1]), pathNot: TEST_CODE },
  to: { path: anyOf(LAYERS.slice(i + 1).flatMap((l) => l[1])) },
}))

const inLayerRules = LAYERS.flatMap(([name, folders]) =>
  folders.slice(0, -1).map((folder, j) => ({
    name: `layer-${name}-${folder.replace('.tsx', '')}`,
    severity: 'error',
    comment: `Within floor ${name} the order is ${folders.join(' < ')}: ${folder} may not import from ${folders.slice(j + 1).join(', ')}.`,
    from: { path: place(folder), pathNot: TEST_CODE },
    to: { path: anyOf(folders.slice(j + 1)) },
  })),
)

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      severity: 'error',
      comment: 'Modules that import each other cannot be understood, tested or loaded on their own.',
      from: {},
      to: { circular: true },
    },
    {
      name: 'no-root-modules',
      severity: 'error',
      comment: 'A module belongs in the folder of its subsystem, not at the root of src/.',
      from: {},
      to: { path: '^src/[^/]+\\.(ts|tsx)$', pathNot: '^src/(main\\.tsx|vite-env\\.d\\.ts)$' },
    },
    ...layerRules,
    ...inLayerRules,
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    enhancedResolveOptions: { exportsFields: ['exports'], conditionNames: ['import', 'require', 'node', 'default'] },
  },
}
