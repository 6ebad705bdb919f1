// The sync service's key is data, whatever the CMake setting holds: a build folder of the native
// parts, configured with a key of quotes, markup, character references, a semicolon, a backslash,
// a tab, the page's style-nonce placeholder and 4,000 more bytes, builds, passes its own checks of
// the setting, and serves a page that boots in Chromium with no policy violation, holds the key in
// one element and sends exactly that key to the service.
//
// Its build folder is this file's own (beside build/, so the compiler cache answers from the shared
// build's objects), linking the front end the shared build packed when that was packed for the same
// deployment values, else building its own.
import { execFileSync } from 'node:child_process'
import { rmSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { deploymentValues } from './buildSettings.mjs'
import { launchChromium, nativeBuildFolder, startListeningServer } from './harness'

const root = join(import.meta.dirname, '../../..')
const KEY = `ey"J'x"><script>window.__keyRan = 1</script></head>&amp;&#39;;\\x41\t<!-- ${'k'.repeat(4000)}__MARROWLEAF_STYLE_NONCE__.sig`
// The host's escaping of an attribute value (asset_serving.cpp), written out here on its own.
const escaped = KEY.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;').replace(/\t/g, '&#9;')
const META = `<meta name="marrowleaf-sync-key" content="${escaped}">`

let buildDir = ''

beforeAll(() => {
  buildDir = nativeBuildFolder('build-hostile-key-', ['framework', 'platform', 'config', 'src/assets', 'tests/host/assets'], [`-DML_SYNC_PUBLIC_KEY=${KEY}`]).dir
  const env = { ...process.env, CCACHE_BASEDIR: resolve(root, '..'), CCACHE_NOHASHDIR: '1' }
  execFileSync('cmake', ['--build', buildDir, '--target', 'marrowleaf-assets-server', 'app_config_test', 'assets_server_test'], { stdio: 'pipe', env })
}, 900_000)

afterAll(() => {
  if (buildDir) rmSync(buildDir, { recursive: true, force: true })
})

describe('a hostile sync key in the CMake setting', () => {
  it('reaches the host byte for byte and the page scheme\'s server serves it as the page scheme does', () => {
    // Each prints its failures; a failed test fails the call.
    for (const test of ['app_config_test', 'assets_server_test']) execFileSync(join(buildDir, 'tests', test), { stdio: 'pipe' })
  })

  it('is served in one element of the page, which boots with no policy violation and sends the key as it is', { timeout: 120_000 }, async () => {
    const server = await startListeningServer(join(buildDir, 'marrowleaf-assets-server'), ['--listen', '127.0.0.1:0'])
    const browser = await launchChromium()
    try {
      const served = await (await fetch(`${server.url}/`)).text()
      expect(served.split(META)).toHaveLength(2)
      const without = served.replace(META, '')
      expect(without).not.toContain('marrowleaf-sync-key')

      const context = await browser.newContext({
        storageState: {
          cookies: [],
          origins: [{ origin: server.url, localStorage: [{ name: 'marrowleaf.trusted', value: '1' }, { name: 'marrowleaf.phrase', value: 'odor state dentist exist orange dentist load cube crouch moral embark kitten' }] }],
        },
      })
      // The requests of the sign-in at start, held: what matters is the key they carry.
      const keys: string[] = []
      const origin = deploymentValues(buildDir).get('VITE_SYNC_ORIGIN')!
      await context.route(`${new URL(origin).origin}/**`, (route) => {
        keys.push(route.request().headers().apikey ?? '')
        return route.abort('internetdisconnected')
      })
      const page = await context.newPage()
      await page.addInitScript(() => {
        const seen: string[] = []
        Object.defineProperty(window, '__violations', { value: seen })
        document.addEventListener('securitypolicyviolation', (e) => seen.push(`${e.effectiveDirective} ${e.blockedURI}`))
      })
      const errors: string[] = []
      page.on('pageerror', (e) => errors.push(String(e)))
      await page.goto(`${server.url}/`)
      await page.locator('#root > *').first().waitFor()
      await expect.poll(() => keys.length).toBeGreaterThan(0)
      const seen = await page.evaluate(() => {
        const probe = document.createElement('div')
        probe.setAttribute('style', 'width: 123px')
        document.body.append(probe)
        return {
          keys: [...document.querySelectorAll('meta[name="marrowleaf-sync-key"]')].map((m) => [m.parentElement?.localName, m.getAttribute('content')]),
          scripts: document.scripts.length,
          ran: (window as unknown as { __keyRan?: number }).__keyRan ?? null,
          styled: getComputedStyle(probe).width,
          violations: (window as unknown as { __violations: string[] }).__violations.slice(),
        }
      })
      expect(seen).toEqual({
        keys: [['head', KEY]],
        scripts: without.match(/<script[\s>]/g)?.length,
        ran: null,
        styled: '123px',
        violations: [],
      })
      expect(new Set(keys)).toEqual(new Set([KEY]))
      expect(errors).toEqual([])
    } finally {
      await browser.close()
      await server.stop()
    }
  })
})
