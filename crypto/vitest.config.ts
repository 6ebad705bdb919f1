import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['src/**/*.test.ts'],
    // As in the front end's: half the cores unless ML_UNIT_WORKERS says otherwise.
    maxWorkers: process.env.ML_UNIT_WORKERS || '50%',
    pool: 'threads',
  },
})
