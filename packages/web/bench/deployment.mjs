// What the benchmarks read of a build.
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

export { buildSetting, deploymentValues } from '../e2e/buildSettings.mjs'

/** The build the benchmarks measure: ML_BUILD_DIR, else the repository's build/. */
export const buildDir = process.env.ML_BUILD_DIR || join(dirname(fileURLToPath(import.meta.url)), '../../../build')
