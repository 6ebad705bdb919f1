// @vitest-environment jsdom
// The sync service's key comes from the page the native host served, never from the bundle.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { SERVICE_NOT_CONFIGURED, SYNC_KEY_META, rereadServedKey, serviceConfig } from './serviceConfig'

// The host's escaping of an attribute value (asset_serving.cpp), written out here on its own.
const escapeAttribute = (value: string) =>
  value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;')

/** The head of a page as the host serves it, parsed by the DOM, in place of this document's, as the page loads. */
function serveHead(headHtml: string): Document {
  const parsed = new DOMParser().parseFromString(`<!doctype html><html><head>${headHtml}</head><body></body></html>`, 'text/html')
  document.head.replaceChildren(...[...parsed.head.childNodes].map((node) => document.importNode(node, true)))
  rereadServedKey()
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

  it('is trimmed, and only from the element of its name', () => {
    serveHead(`<meta name="${SYNC_KEY_META}-old" content="other">${keyMeta('  first  ')}`)
    expect(serviceConfig().publicKey).toBe('first')
  })

  it('is the key the page was served with, whatever the document holds later', () => {
    const key = 'eyJhbGciOiJIUzI1NiJ9.served.c2lnbmF0dXJl'
    serveHead(`<meta charset="UTF-8" />${keyMeta(key)}<title>Marrowleaf</title>`)
    expect(serviceConfig().publicKey).toBe(key)
    // What a note's body, a pasted fragment or a frame of the page's origin could leave in the
    // document: another element of that name, first in the head or in the body, or the served
    // element changed or gone.
    const forged = () => Object.assign(document.createElement('meta'), { name: SYNC_KEY_META, content: 'attacker' })
    document.head.prepend(forged())
    expect(serviceConfig().publicKey).toBe(key)
    document.body.prepend(forged())
    expect(serviceConfig().publicKey).toBe(key)
    for (const meta of document.querySelectorAll(`meta[name="${SYNC_KEY_META}"]`)) meta.setAttribute('content', 'attacker')
    expect(serviceConfig().publicKey).toBe(key)
    for (const meta of document.querySelectorAll(`meta[name="${SYNC_KEY_META}"]`)) meta.remove()
    expect(serviceConfig().publicKey).toBe(key)
    document.body.replaceChildren()
  })

  it('stays empty for a page served without a key, whatever element the document gains later', () => {
    serveHead('<meta charset="UTF-8" /><title>Marrowleaf</title>')
    expect(serviceConfig().publicKey).toBe('')
    document.head.append(Object.assign(document.createElement('meta'), { name: SYNC_KEY_META, content: 'attacker' }))
    document.body.innerHTML = `<div>${keyMeta('attacker')}</div>`
    expect(serviceConfig().publicKey).toBe('')
    document.body.replaceChildren()
  })

  it('is empty where there is no page (a worker)', () => {
    serveHead(keyMeta('page-key'))
    // The module runs in a worker's scope, which has no document.
    vi.stubGlobal('document', undefined)
    rereadServedKey()
    expect(serviceConfig().publicKey).toBe('')
  })
})
