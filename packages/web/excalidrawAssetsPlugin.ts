// The drawing editor's assets in the application's build. Its fonts are copied from the
// package into "/excalidraw/<version>/fonts/" of the build, so they are served from the
// embedded assets like every other file (the editor is told that folder before it loads,
// src/media/drawingAssets.ts); the CJK family "Xiaolai" (209 files) is left out, as the
// editor's text never uses it. Its Mermaid converter is replaced by one that always fails:
// the converter would bring in the whole Mermaid library for a feature that is off. The editor's
// second source of every font, a public CDN, is made the build's own folder too: no font is
// ever asked of another site.
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Plugin } from 'vite'

const require = createRequire(import.meta.url)
const PACKAGE = '@excalidraw/excalidraw'
export const LEFT_OUT_FAMILIES = ['Xiaolai']
const MERMAID = '@excalidraw/mermaid-to-excalidraw'
const MERMAID_STAND_IN = fileURLToPath(new URL('./src/media/mermaidOff.ts', import.meta.url))

// The package exports no "./package.json": its folder is found from its entry upwards.
function packageDir(): string {
  let dir = dirname(require.resolve(PACKAGE))
  while (!existsSync(join(dir, 'package.json')) || (JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8')) as { name?: string }).name !== PACKAGE) {
    const up = dirname(dir)
    if (up === dir) throw new Error(`${PACKAGE} is not installed`)
    dir = up
  }
  return dir
}

export function excalidrawVersion(): string {
  return (JSON.parse(readFileSync(join(packageDir(), 'package.json'), 'utf8')) as { version: string }).version
}

/** The font files to ship: [path under the fonts folder, absolute source]. */
export function excalidrawFonts(): [string, string][] {
  const fonts = join(packageDir(), 'dist', 'prod', 'fonts')
  const out: [string, string][] = []
  for (const family of readdirSync(fonts, { withFileTypes: true })) {
    if (!family.isDirectory() || LEFT_OUT_FAMILIES.includes(family.name)) continue
    for (const file of readdirSync(join(fonts, family.name))) if (file.endsWith('.woff2')) out.push([`${family.name}/${file}`, join(fonts, family.name, file)])
  }
  return out
}

const EDITOR_CODE = /[\\/]@excalidraw[\\/]excalidraw[\\/]dist[\\/]prod[\\/][^\\/]+\.js$/
const CDN_FALLBACK = /("ASSETS_FALLBACK_URL",)`https:\/\/esm\.sh\/.*?\/dist\/prod\/`/

/** The editor's code with its fonts' second source in the build's own folder; null when it names none. */
export function ownFontFallback(code: string, version = excalidrawVersion()): string | null {
  if (!code.includes('ASSETS_FALLBACK_URL')) return null
  const out = code.replace(CDN_FALLBACK, `$1new URL(${JSON.stringify(`/excalidraw/${version}/`)}, window.location.href).href`)
  if (out === code || out.includes('esm.sh')) throw new Error('the drawing editor names a font source this build does not replace')
  return out
}

export const excalidrawAssets: Plugin = {
  name: 'ml-excalidraw-assets',
  enforce: 'pre',
  resolveId(source) {
    return source === MERMAID ? MERMAID_STAND_IN : null
  },
  transform(code, id) {
    if (!EDITOR_CODE.test(id)) return null
    const out = ownFontFallback(code)
    return out === null ? null : { code: out, map: null }
  },
  generateBundle() {
    const base = `excalidraw/${excalidrawVersion()}/fonts`
    for (const [name, file] of excalidrawFonts()) this.emitFile({ type: 'asset', fileName: `${base}/${name}`, source: readFileSync(file) })
  },
}
