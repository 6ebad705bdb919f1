// The web build as plain files: a static server that adds no header at all still gives the
// page its policy, from the meta policy the build writes first into the page, and that
// policy is the native host's own (one source, config/page-policy.json).
import { createServer, type Server } from 'node:http'
import { existsSync, readFileSync } from 'node:fs'
import type { AddressInfo } from 'node:net'
import { extname, join, normalize } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { type Harness, startHarness } from './harness'

const DIST = join(import.meta.dirname, '../dist')
const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.wasm': 'application/wasm',
}

let h: Harness
let plain: Server
let plainUrl: string

// Files as they are, or the page for every other path; only a content type.
function servePlainFiles(): Promise<Server> {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '')
    let file = join(DIST, path)
    if (!file.startsWith(DIST) || !existsSync(file) || path === '/') file = join(DIST, 'index.html')
    try {
      const body = readFileSync(file)
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' })
      res.end(body)
    } catch {
      res.writeHead(200, { 'Content-Type': TYPES['.html'] })
      res.end(readFileSync(join(DIST, 'index.html')))
    }
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

// The policy's directives as name -> sources, without the sources only a header can name
// (each script's hash, the page's nonces).
function directives(policy: string): Map<string, string[]> {
  const out = new Map<string, string[]>()
  for (const part of policy.split(';')) {
    const [name, ...sources] = part.trim().split(/\s+/)
    if (name) out.set(name, sources.filter((s) => !/^'(sha256|nonce)-/.test(s)))
  }
  return out
}

function metaPolicyOf(html: string): string | null {
  const m = /<meta http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html)
  return m ? m[1].replace(/&#39;/g, "'").replace(/&quot;/g, '"').replace(/&amp;/g, '&') : null
}

beforeAll(async () => {
  h = await startHarness()
  plain = await servePlainFiles()
  plainUrl = `http://127.0.0.1:${(plain.address() as AddressInfo).port}`
})

afterAll(async () => {
  await new Promise((resolve) => plain?.close(resolve))
  await h?.close()
})

describe('the web build from a plain static server', () => {
  it('carries the native host policy as its first element, without header-only directives', async () => {
    const page = await (await fetch(`${plainUrl}/`)).text()
    // After the character set, before anything the page loads.
    const head = /<head>\s*(<[^>]*>)\s*(<[^>]*>)/.exec(page)
    expect(head?.[1]).toMatch(/^<meta charset="UTF-8"/)
    expect(head?.[2]).toMatch(/^<meta http-equiv="Content-Security-Policy"/)
    const meta = metaPolicyOf(page)
    expect(meta).toBeTruthy()
    const header = (await fetch(`${h.url}/`)).headers.get('content-security-policy') ?? ''
    const fromHeader = directives(header)
    for (const name of ['frame-ancestors', 'report-uri', 'report-to', 'sandbox']) fromHeader.delete(name)
    expect(directives(meta!)).toEqual(fromHeader)
    // WebAssembly may be compiled (the HEIC decoder); script text never is.
    expect(directives(meta!).get('script-src')).toEqual(["'self'", "'wasm-unsafe-eval'"])
  })

  it('boots under the policy and refuses inline and other-origin scripts and requests', async () => {
    const context = await h.browser.newContext()
    try {
      const page = await context.newPage()
      await page.addInitScript(() => {
        const seen: string[] = []
        Object.defineProperty(window, '__violations', { value: seen })
        document.addEventListener('securitypolicyviolation', (e) => seen.push(`${e.effectiveDirective} ${e.blockedURI}`))
      })
      await page.goto(`${plainUrl}/`)
      await page.locator('#root > *').first().waitFor()
      const violations = () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations.slice())
      expect(await violations()).toEqual([])

      const ran = await page.evaluate(async (other) => {
        const w = window as unknown as Record<string, unknown>
        const inline = document.createElement('script')
        inline.textContent = 'window.__inlineRan = true'
        document.head.appendChild(inline)
        const foreign = document.createElement('script')
        foreign.src = `${other}/version.json`
        const loaded = new Promise<string>((resolve) => {
          foreign.onload = () => resolve('loaded')
          foreign.onerror = () => resolve('refused')
        })
        document.head.appendChild(foreign)
        const fetched = await fetch(`${other}/version.json`).then(
          () => 'answered',
          () => 'refused',
        )
        return { inline: w.__inlineRan === true, foreign: await loaded, fetched }
      }, h.url)
      expect(ran).toEqual({ inline: false, foreign: 'refused', fetched: 'refused' })
      await expect.poll(violations).toEqual(
        expect.arrayContaining([expect.stringMatching(/^script-src(-elem)? inline$/), `script-src-elem ${h.url}/version.json`, `connect-src ${h.url}/version.json`]),
      )
    } finally {
      await context.close()
    }
  })
})
