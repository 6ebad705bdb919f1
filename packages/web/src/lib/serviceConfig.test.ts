// @vitest-environment jsdom
// The sync service's key comes from the page the native host served, never from the bundle.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { SERVICE_NOT_CONFIGURED, SYNC_KEY_META, serviceConfig } from './serviceConfig'

// The host's escaping of an attribute value (asset_serving.cpp), written out here on its own.
const escapeAttribute = (value: string) =>
  value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;')

/** The head of a page as the host serves it, parsed by the DOM, in place of this document's. */
function serveHead(headHtml: string): Document {
  const parsed = new DOMParser().parseFromString(`<!doctype html><html><head>${headHtml}</head><body></body></html>`, 'text/html')
  document.head.replaceChildren(...[...parsed.head.childNodes].map((node) => document.importNode(node, true)))
  return parsed
}

const keyMeta = (key: string) => `<meta name="${SYNC_KEY_META}" content="${escapeAttribute(key)}">`

afterEach(() => {
  vi.unstubAllEnvs()
  vi.unstubAllGlobals()
  document.head.replaceChildren()
})

describe('serviceConfig().publicKey', () => {
  it('is the key of the meta element the page was served with', () => {
    const key = 'eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.c2lnbmF0dXJl'
    serveHead(`<meta charset="UTF-8" /><title>Marrowleaf</title>${keyMeta(key)}`)
    expect(serviceConfig().publicKey).toBe(key)
  })

  it.each([
    ['quotes that would end the attribute', `ey"J'x" onload="alert(1)`],
    ['an element that would open a script', `"><script>window.__ran = true</script><meta name="${SYNC_KEY_META}" content="forged`],
    ['character references', '&amp;&lt;&#39;&quot;&'],
    ['a comment that would swallow the page', '<!-- k --> <'],
  ])('comes back exactly with %s, inside its one attribute', (_, key) => {
    const parsed = serveHead(`<meta charset="UTF-8" />${keyMeta(key)}<title>Marrowleaf</title>`)
    expect(serviceConfig().publicKey).toBe(key)
    // Nothing of it broke out: one key element, no script, and the elements after it still there.
    expect(parsed.querySelectorAll(`meta[name="${SYNC_KEY_META}"]`)).toHaveLength(1)
    expect(parsed.querySelectorAll('script')).toHaveLength(0)
    expect(parsed.title).toBe('Marrowleaf')
  })

  it('is empty without the element (a build without a key), whatever the bundle setting of the old name says', () => {
    vi.stubEnv('VITE_SYNC_PUBLIC_KEY', 'from-the-bundle')
    serveHead('<meta charset="UTF-8" /><meta name="description" content="Notes">')
    expect(serviceConfig().publicKey).toBe('')
    expect(SERVICE_NOT_CONFIGURED).toBe('The sync service is not configured for this build.')
  })

  it('is read at every call, trimmed, and only from the element of its name', () => {
    serveHead(`<meta name="${SYNC_KEY_META}-old" content="other">${keyMeta('  first  ')}`)
    expect(serviceConfig().publicKey).toBe('first')
    document.head.querySelector(`meta[name="${SYNC_KEY_META}"]`)!.setAttribute('content', 'second')
    expect(serviceConfig().publicKey).toBe('second')
    document.head.querySelector(`meta[name="${SYNC_KEY_META}"]`)!.remove()
    expect(serviceConfig().publicKey).toBe('')
  })

  it('is empty where there is no page (a worker)', () => {
    serveHead(keyMeta('page-key'))
    vi.stubGlobal('document', undefined)
    expect(serviceConfig().publicKey).toBe('')
  })
})
