// The embedded front end as it ships: the loopback test server serves the very table and
// headers of the application's page scheme, and Chromium boots the front end from it.
import { createHash } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { APP_VERSION } from '@/lib/version'
import { type Harness, startHarness } from './harness'

let h: Harness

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
  h = await startHarness()
})

afterAll(async () => {
  await h?.close()
})

describe('embedded front end over the loopback test server', () => {
  it('answers the app page with its policy for the root, client routes and missing scripts', async () => {
    const root = await fetch(`${h.url}/`)
    expect(root.status).toBe(200)
    expect(root.headers.get('content-type')).toMatch(/^text\/html/)
    const page = await root.text()
    expect(page).toContain('<div id="root">')
    for (const path of ['/some/route', '/assets/missing.js', '/index.html']) {
      const r = await fetch(`${h.url}${path}`)
      expect(r.status, path).toBe(200)
      expect(r.headers.get('content-type'), path).toMatch(/^text\/html/)
      expect(r.headers.get('content-security-policy'), path).toBeTruthy()
      expect(await r.text(), path).toBe(page)
    }
  })

  it('answers /version.json with the version the bundle carries', async () => {
    const r = await fetch(`${h.url}/version.json?t=${Date.now()}`, { cache: 'no-store' })
    expect(r.status).toBe(200)
    expect(r.headers.get('content-type')).toMatch(/^application\/json/)
    expect(await r.json()).toEqual({ version: APP_VERSION })
  })

  it('lists one hash per script, serves each script as JavaScript without a policy, and no style nonce', async () => {
    const r = await fetch(`${h.url}/`)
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
      const s = await fetch(new URL(path, h.url))
      expect(s.status, path).toBe(200)
      expect(s.headers.get('content-type'), path).toMatch(/^text\/javascript/)
      expect(s.headers.get('content-security-policy'), path).toBeNull()
      expect(hashes, path).toContain(sha256Source(Buffer.from(await s.arrayBuffer())))
    }
  })

  it('boots in Chromium with no policy violation and renders style attributes', async () => {
    const app = await h.open('/')
    const page = app.page
    const violations: string[] = []
    await page.exposeFunction('__reportViolation', (v: string) => { violations.push(v) })
    // Watches every later navigation from its first script on.
    await app.context.addInitScript(() => {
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
      await page.goto(`${h.url}${path}`)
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

    // The watch does see a violation: an inline script added to the page is blocked.
    await page.evaluate(() => {
      const s = document.createElement('script')
      s.textContent = 'window.__inlineRan = true'
      document.body.append(s)
    })
    await expect.poll(() => violations.some((v) => v.startsWith('script-src'))).toBe(true)
    expect(await page.evaluate(() => (window as unknown as { __inlineRan?: boolean }).__inlineRan)).toBeUndefined()
    await app.close()
  })
})
