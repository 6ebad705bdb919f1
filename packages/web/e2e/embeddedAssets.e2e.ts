// The embedded front end as it ships: the loopback test server serves the very table and
// headers of the application's page scheme, and Chromium boots the front end from it.
import { spawn, type ChildProcess } from 'node:child_process'
import { createHash } from 'node:crypto'
import { once } from 'node:events'
import { createInterface } from 'node:readline'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { chromium, type Browser } from 'playwright-core'

const buildDir = process.env.ML_BUILD_DIR ?? new URL('../../../build', import.meta.url).pathname

let server: ChildProcess
let origin = ''
let browser: Browser

async function startAssetsServer(): Promise<string> {
  server = spawn(`${buildDir}/marrowleaf-assets-server`, ['--listen', '127.0.0.1:0'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  const lines = createInterface({ input: server.stdout! })
  const exited = once(server, 'exit').then(([code]) => {
    throw new Error(`marrowleaf-assets-server exited with ${code} before it listened`)
  })
  const listening = (async () => {
    for await (const line of lines) {
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line)
      if (m) return m[1]
    }
    throw new Error('marrowleaf-assets-server closed its output')
  })()
  return Promise.race([listening, exited])
}

// The sources of one directive of a policy.
function directive(policy: string, name: string): string[] {
  for (const part of policy.split(';')) {
    const [first, ...sources] = part.trim().split(/\s+/)
    if (first === name) return sources
  }
  return []
}

const sha256Source = (bytes: Buffer) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`

beforeAll(async () => {
  origin = await startAssetsServer()
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  })
})

afterAll(async () => {
  await browser?.close()
  server?.stdin?.end()
  if (server && server.exitCode === null) await once(server, 'exit')
})

describe('embedded front end over the loopback test server', () => {
  it('answers the app page with its policy for the root, client routes and missing scripts', async () => {
    const root = await fetch(`${origin}/`)
    expect(root.status).toBe(200)
    expect(root.headers.get('content-type')).toMatch(/^text\/html/)
    const page = await root.text()
    expect(page).toContain('<div id="root">')
    for (const path of ['/some/route', '/assets/missing.js', '/index.html']) {
      const r = await fetch(`${origin}${path}`)
      expect(r.status, path).toBe(200)
      expect(r.headers.get('content-type'), path).toMatch(/^text\/html/)
      expect(r.headers.get('content-security-policy'), path).toBeTruthy()
      expect(await r.text(), path).toBe(page)
    }
  })

  it('lists one hash per script, serves each script as JavaScript without a policy, and no style nonce', async () => {
    const r = await fetch(`${origin}/`)
    const policy = r.headers.get('content-security-policy') ?? ''
    const html = await r.text()
    const scriptSrc = directive(policy, 'script-src')
    expect(scriptSrc[0]).toBe("'self'")
    const hashes = scriptSrc.filter((s) => s.startsWith("'sha256-"))
    expect(new Set(hashes).size).toBe(hashes.length)
    expect(scriptSrc.filter((s) => s.startsWith("'nonce-"))).toHaveLength(1)
    expect(directive(policy, 'style-src')).toEqual(["'self'", "'unsafe-inline'"])

    // Every script the page names (entry and preloads) is in the table with its hash listed.
    const scripts = [...html.matchAll(/<(?:script[^>]*\ssrc|link[^>]*rel="modulepreload"[^>]*\shref)="([^"]+)"/g)]
      .map((m) => m[1])
    expect(scripts.length).toBeGreaterThan(0)
    for (const path of scripts) {
      const s = await fetch(new URL(path, origin))
      expect(s.status, path).toBe(200)
      expect(s.headers.get('content-type'), path).toMatch(/^text\/javascript/)
      expect(s.headers.get('content-security-policy'), path).toBeNull()
      expect(hashes, path).toContain(sha256Source(Buffer.from(await s.arrayBuffer())))
    }
  })

  it('boots in Chromium with no policy violation and renders style attributes', async () => {
    const context = await browser.newContext()
    const page = await context.newPage()
    const violations: string[] = []
    await page.exposeFunction('__reportViolation', (v: string) => { violations.push(v) })
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => {
        (window as unknown as { __reportViolation(v: string): void })
          .__reportViolation(`${e.violatedDirective} ${e.blockedURI} ${e.sample}`)
      })
    })
    page.on('console', (m) => {
      if (/Content Security Policy/i.test(m.text())) violations.push(m.text())
    })
    const pageErrors: string[] = []
    page.on('pageerror', (e) => pageErrors.push(String(e)))

    for (const path of ['/', '/some/route']) {
      await page.goto(`${origin}${path}`)
      await page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0)
      const rendered = await page.evaluate(() => {
        const probe = document.createElement('div')
        probe.setAttribute('style', 'width: 123px; height: 7px; color: rgb(1, 2, 3)')
        document.body.append(probe)
        const style = getComputedStyle(probe)
        return { width: style.width, color: style.color }
      })
      expect(rendered, path).toEqual({ width: '123px', color: 'rgb(1, 2, 3)' })
    }
    expect(pageErrors).toEqual([])
    expect(violations).toEqual([])
    await context.close()
  })
})
