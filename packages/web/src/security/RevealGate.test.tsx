// @vitest-environment jsdom
import { Eye } from '@phosphor-icons/react'
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { REVEAL_SECONDS, RevealGate } from './RevealGate'

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  cleanup()
  vi.useRealTimers()
})

function mount(onReveal = vi.fn()) {
  render(
    <RevealGate tone="warning" glyph={Eye} heading="Hidden" body="Careful." actionLabel="Show it" footnote="It hides again." onReveal={onReveal} hideLabel={(s) => `Hide · ${s}s`}>
      <p>the secret</p>
    </RevealGate>,
  )
  return onReveal
}

const secretShown = () => screen.queryByText('the secret') !== null
const bar = () => document.querySelector<HTMLElement>('[data-countdown-bar]')!

describe('RevealGate', () => {
  it('keeps the secret out of the page until asked, then shows it with the countdown', () => {
    const onReveal = mount()
    expect(secretShown()).toBe(false)
    expect(screen.getByText('It hides again.')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Show it' }))
    expect(onReveal).toHaveBeenCalledTimes(1)
    expect(secretShown()).toBe(true)
    expect(screen.getByRole('button', { name: 'Hide · 60s' })).toBeTruthy()
    expect(bar().style.width).toBe('100%')
  })

  it('counts down each second and seals itself exactly 60 seconds after the reveal', () => {
    expect(REVEAL_SECONDS).toBe(60)
    mount()
    fireEvent.click(screen.getByRole('button', { name: 'Show it' }))
    act(() => vi.advanceTimersByTime(1_000))
    expect(screen.getByRole('button', { name: 'Hide · 59s' })).toBeTruthy()
    act(() => vi.advanceTimersByTime(29_000))
    expect(screen.getByRole('button', { name: 'Hide · 30s' })).toBeTruthy()
    expect(bar().style.width).toBe('50%')
    act(() => vi.advanceTimersByTime(29_999))
    expect(secretShown()).toBe(true)
    act(() => vi.advanceTimersByTime(1))
    expect(secretShown()).toBe(false)
    expect(screen.getByRole('button', { name: 'Show it' })).toBeTruthy()
  })

  it.each([
    ['the page becomes visible', () => document.dispatchEvent(new Event('visibilitychange'))],
    ['the window gets the focus', () => window.dispatchEvent(new Event('focus'))],
  ])('seals by the clock when its timers ran late in a hidden tab (%s)', (_name, back) => {
    mount()
    fireEvent.click(screen.getByRole('button', { name: 'Show it' }))
    // A background tab's timers held back: the clock moves on, no timer fires.
    vi.setSystemTime(Date.now() + REVEAL_SECONDS * 1000 - 1)
    act(back)
    expect(secretShown()).toBe(true)
    vi.setSystemTime(Date.now() + 1)
    act(back)
    expect(secretShown()).toBe(false)
  })

  it('seals at once from its hide button, and a second reveal counts the full minute again', () => {
    mount()
    fireEvent.click(screen.getByRole('button', { name: 'Show it' }))
    act(() => vi.advanceTimersByTime(45_000))
    fireEvent.click(screen.getByRole('button', { name: 'Hide · 15s' }))
    expect(secretShown()).toBe(false)
    fireEvent.click(screen.getByRole('button', { name: 'Show it' }))
    expect(screen.getByRole('button', { name: 'Hide · 60s' })).toBeTruthy()
    act(() => vi.advanceTimersByTime(59_999))
    expect(secretShown()).toBe(true)
    act(() => vi.advanceTimersByTime(1))
    expect(secretShown()).toBe(false)
  })
})
