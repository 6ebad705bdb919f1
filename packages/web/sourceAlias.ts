// "@/…" names a module by its place under src/, so a module's imports read the
// same wherever it sits. Every build of the front end (the application, the
// test runs, the browser fixtures) resolves it through this one table.
import { fileURLToPath } from 'node:url'

export const sourceAlias = { '@': fileURLToPath(new URL('./src', import.meta.url)) }
