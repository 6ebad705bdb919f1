// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { closeTopmost, closeTopmostModal, hasOpenModal, pushEscape } from './useEscapeToClose'

const removers: Array<() => void> = []
const push = (...args: Parameters<typeof pushEscape>) => {
  const remove = pushEscape(...args)
  removers.push(remove)
  return remove
}
afterEach(() => {
  while (removers.length) removers.pop()!()
})

const escape = (init: KeyboardEventInit = {}) => {
  const e = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true, ...init })
  document.body.dispatchEvent(e)
  return e
}

describe('escape stack', () => {
  it('closes only the topmost entry, then the next', () => {
    const outer = vi.fn()
    const inner = vi.fn()
    push(outer)
    const removeInner = push(inner)
    const e = escape()
    expect([inner.mock.calls.length, outer.mock.calls.length]).toEqual([1, 0])
    expect(e.defaultPrevented).toBe(true)
    removeInner()
    escape()
    expect(outer).toHaveBeenCalledTimes(1)
  })

  it('does nothing during a text composition or for an event already handled', () => {
    const close = vi.fn()
    push(close)
    escape({ isComposing: true })
    escape({ keyCode: 229 } as KeyboardEventInit)
    const handled = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })
    handled.preventDefault()
    document.body.dispatchEvent(handled)
    expect(close).not.toHaveBeenCalled()
  })

  it('removes an entry from the middle; a second removal changes nothing', () => {
    const a = vi.fn()
    const b = vi.fn()
    const c = vi.fn()
    push(a)
    const removeB = push(b)
    push(c)
    removeB()
    removeB()
    expect(closeTopmost()).toBe(true)
    expect(c).toHaveBeenCalledTimes(1)
    expect(b).not.toHaveBeenCalled()
  })

  it('tells inline entries from modal ones', () => {
    expect(hasOpenModal()).toBe(false)
    expect(closeTopmost()).toBe(false)
    const modal = vi.fn()
    const inline = vi.fn()
    push(modal)
    expect(hasOpenModal()).toBe(true)
    const removeInline = push(inline, true)
    expect(closeTopmostModal()).toBe(false)
    expect(inline).not.toHaveBeenCalled()
    removeInline()
    expect(closeTopmostModal()).toBe(true)
    expect(modal).toHaveBeenCalledTimes(1)
  })

  it('leaves Escape alone for entries that do not listen', () => {
    const close = vi.fn()
    push(close, false, false)
    expect(escape().defaultPrevented).toBe(false)
    expect(close).not.toHaveBeenCalled()
    closeTopmost()
    expect(close).toHaveBeenCalledTimes(1)
  })
})
