// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { onExternalLinkClick } from './externalLinks'
import { setInPlaceLinkHandler } from '@/lib/openExternal'
import { reloadThemeState } from '@/looks/theme'

let hover = true
Object.defineProperty(window, 'matchMedia', {
  configurable: true,
  value: (q: string) => ({ matches: q.includes('hover') ? hover : false, addEventListener() {}, removeEventListener() {} }),
})

function click(html: string, init: MouseEventInit = {}) {
  document.body.innerHTML = html
  const a = document.querySelector('a')!
  const open = vi.fn()
  const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init })
  a.addEventListener('click', (e) => onExternalLinkClick(e, open), { once: true })
  a.dispatchEvent(event)
  return { open, prevented: event.defaultPrevented }
}

beforeEach(() => {
  hover = true
  localStorage.clear()
  reloadThemeState()
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64')
})
afterEach(() => {
  vi.restoreAllMocks()
  setInPlaceLinkHandler(null)
})

describe('external links', () => {
  it.each([
    ['an https link', '<a href="https://example.org/x">x</a>', true],
    ['a mailto link in capitals', '<a href="MAILTO:a@example.org">x</a>', true],
    ['a tel link', '<a href="tel:+4912345">x</a>', true],
    ['a relative link', '<a href="/settings">x</a>', false],
    ['a javascript link', '<a href="javascript:alert(1)">x</a>', false],
    ['a file link', '<a href="file:///etc/passwd">x</a>', false],
  ])('%s', (_case, html, opens) => {
    const { open, prevented } = click(html)
    expect(open).toHaveBeenCalledTimes(opens ? 1 : 0)
    expect(prevented).toBe(opens)
  })

  it('ignores other buttons and clicks already handled', () => {
    expect(click('<a href="https://example.org">x</a>', { button: 1 }).open).not.toHaveBeenCalled()
    document.body.innerHTML = '<a href="https://example.org">x</a>'
    const a = document.querySelector('a')!
    const open = vi.fn()
    a.addEventListener('click', (e) => {
      e.preventDefault()
      onExternalLinkClick(e, open)
    })
    a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))
    expect(open).not.toHaveBeenCalled()
  })

  it('a plain click in text being edited does not open; with the modifier it does', () => {
    const html = '<div contenteditable="true"><a href="https://example.org">x</a></div>'
    const plain = click(html)
    expect(plain.open).not.toHaveBeenCalled()
    expect(plain.prevented).toBe(true)
    expect(click(html, { ctrlKey: true }).open).toHaveBeenCalledOnce()
  })

  it('the link-modifier setting asks for Control in the read-only editor', () => {
    localStorage.setItem('marrowleaf.linkModifier', '1')
    reloadThemeState()
    const html = '<div class="ml-editor" contenteditable="false"><a href="https://example.org">x</a></div>'
    const plain = click(html)
    expect(plain.open).not.toHaveBeenCalled()
    expect(plain.prevented).toBe(true)
    expect(click(html, { ctrlKey: true }).open).toHaveBeenCalledOnce()
    expect(click('<a href="https://example.org">outside the editor</a>').open).toHaveBeenCalledOnce()
  })

  it('leaves note links that the workspace opens in place', () => {
    setInPlaceLinkHandler((address) => address.startsWith('https://app.marrowleaf.app/note'))
    const { open, prevented } = click('<a href="https://app.marrowleaf.app/note#abc">x</a>')
    expect(open).not.toHaveBeenCalled()
    expect(prevented).toBe(true)
  })
})
