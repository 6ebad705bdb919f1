// @vitest-environment jsdom
// The still picture of a drawing scene: its shapes, its texts, stand-ins for pictures, and only
// plain colours from the stored scene.
import { cleanup, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { DrawingSnapshot, sceneBounds } from './DrawingSnapshot'

beforeAll(async () => {
  await bootLanguage
})
afterEach(cleanup)

const scene = (elements: Record<string, unknown>[]) => JSON.stringify({ type: 'excalidraw', version: 2, elements, appState: {}, files: {} })

describe('DrawingSnapshot', () => {
  it('draws shapes, lines and texts, frames pictures and leaves deleted elements out', () => {
    render(
      <DrawingSnapshot
        body={scene([
          { id: 'r', type: 'rectangle', x: 0, y: 0, width: 100, height: 50, strokeColor: '#e03131', backgroundColor: 'url(https://example.com/x)' },
          { id: 'e', type: 'ellipse', x: 120, y: 0, width: 40, height: 40 },
          { id: 'a', type: 'arrow', x: 0, y: 100, points: [[0, 0], [80, 20]] },
          { id: 't', type: 'text', x: 10, y: 200, text: 'Hello\nworld', fontSize: 16 },
          { id: 'i', type: 'image', x: 200, y: 200, width: 60, height: 60, fileId: 'f' },
          { id: 'gone', type: 'rectangle', x: 900, y: 900, width: 10, height: 10, isDeleted: true },
        ])}
      />,
    )
    const svg = screen.getByRole('img', { name: 'Drawing of this version' })
    const rect = svg.querySelector('rect')!
    expect([rect.getAttribute('stroke'), rect.getAttribute('fill')]).toEqual(['#e03131', 'transparent'])
    expect(svg.querySelectorAll('ellipse')).toHaveLength(1)
    expect(svg.querySelector('polyline')?.getAttribute('points')).toBe('0,100 80,120')
    expect([...svg.querySelectorAll('tspan')].map((s) => s.textContent)).toEqual(['Hello', 'world'])
    // The deleted rectangle at 900 does not stretch the picture.
    expect(svg.getAttribute('viewBox')).toBe('-16 -16 292 292')
    expect(screen.getByText('1 picture shows as a frame.')).toBeTruthy()
  })

  it.each([
    ['a body that is no scene shows as text', 'not json', 'not json'],
    ['an empty scene says so', scene([]), '(empty)'],
  ])('%s', (_name, body, text) => {
    render(<DrawingSnapshot body={body} />)
    expect(screen.getByText(text)).toBeTruthy()
  })

  it('keeps a scene of odd numbers finite', () => {
    expect(sceneBounds([{ type: 'rectangle', x: 'a', y: null, width: Infinity, height: 5 }])).toEqual({ x: -16, y: -16, w: 32, h: 37 })
  })

  it.each([
    ['150,000 shapes', Array.from({ length: 150_000 }, (_, i) => ({ type: 'rectangle', x: i % 1000, y: 0, width: 10, height: 10 })), { x: -16, y: -16, w: 1041, h: 42 }],
    ['a stroke of 200,000 points', [{ type: 'freedraw', x: 0, y: 0, points: Array.from({ length: 200_000 }, (_, i) => [i % 500, i % 7]) }], { x: -16, y: -16, w: 531, h: 38 }],
  ])('bounds a hostile scene of %s without running out of stack', (_name, elements, bounds) => {
    expect(sceneBounds(elements)).toEqual(bounds)
  })

  it('keeps a scene of huge coordinates finite, and its picture drawable', () => {
    const elements = [
      { type: 'rectangle', x: -1e308, y: 0, width: 1e308, height: 1e308 },
      { type: 'line', x: 1e308, y: 1e308, points: [[1e308, -1e308]] },
    ]
    const b = sceneBounds(elements)!
    expect([b.x, b.y, b.w, b.h].every(Number.isFinite)).toBe(true)
    render(<DrawingSnapshot body={scene(elements)} />)
    const svg = screen.getByRole('img', { name: 'Drawing of this version' })
    expect(svg.getAttribute('viewBox')).not.toMatch(/Infinity|NaN/)
    expect(svg.innerHTML).not.toMatch(/Infinity|NaN/)
  })
})
