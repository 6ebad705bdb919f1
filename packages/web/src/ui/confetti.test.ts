// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { burstFrame, confettiAllowed, rainPieceCount } from './confetti'

describe('confetti', () => {
  const piece = { angle: 0, distance: 50, lift: 10, fall: 40, spin: 360, duration: 1000 }
  it('flies from the centre, grows in the first tenth and fades after 60 %', () => {
    expect(burstFrame(piece, 0)).toMatchObject({ x: 0, y: 0, scale: 0.4, opacity: 1 })
    expect(burstFrame(piece, 0.1).scale).toBe(1)
    expect(burstFrame(piece, 0.6).opacity).toBe(1)
    expect(burstFrame(piece, 0.8).opacity).toBeCloseTo(0.5)
    const end = burstFrame(piece, 1)
    expect(end).toMatchObject({ x: 50, y: 30, rotate: 360, opacity: 0 }) // out 50 px, lifted 10, fallen 40
  })

  it('rains width / 14 pieces, at least 30 and at most 80', () => {
    expect([100, 700, 840, 2000].map(rainPieceCount)).toEqual([30, 50, 60, 80])
  })

  it('stays off where elements cannot be animated', () => {
    expect(confettiAllowed()).toBe(typeof document.body.animate === 'function')
  })
})
