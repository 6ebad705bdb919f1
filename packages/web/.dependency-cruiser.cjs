// Module rules of the front end: no import loops between modules, and every module
// in its subsystem's folder under src/ (only the entry stays at the root).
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
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    enhancedResolveOptions: { exportsFields: ['exports'], conditionNames: ['import', 'require', 'node', 'default'] },
  },
}
