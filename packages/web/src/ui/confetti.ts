// Confetti for checked tasks (a small burst) and reached goals (a rain). Nothing is
// shown when the system asks for reduced motion or elements cannot be animated.
import { PALETTE_COLORS as PALETTE } from '@/store/trackers'

/** The five mood colours and the editor palette's purple and pink. */
export const CONFETTI_PALETTE = [PALETTE.red, PALETTE.orange, PALETTE.yellow, PALETTE.green, PALETTE.blue, PALETTE.purple, PALETTE.pink]

export interface ConfettiRect {
  left: number
  top: number
  width: number
  height: number
}

const BURST_PIECES = 14
const LAYER_Z = '45'

const between = (lo: number, hi: number, random: () => number) => lo + (hi - lo) * random()

export function confettiAllowed(): boolean {
  if (typeof document === 'undefined' || typeof document.body?.animate !== 'function') return false
  return !(typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches)
}

function makeLayer(): HTMLDivElement {
  const layer = document.createElement('div')
  layer.setAttribute('data-ml-confetti', '')
  layer.setAttribute('aria-hidden', 'true')
  Object.assign(layer.style, { position: 'fixed', inset: '0', pointerEvents: 'none', zIndex: LAYER_Z, overflow: 'hidden' })
  document.body.appendChild(layer)
  return layer
}

function makePiece(layer: HTMLElement, x: number, y: number, w: number, h: number, round: boolean, radius: number, colour: string) {
  const el = document.createElement('div')
  Object.assign(el.style, {
    position: 'absolute',
    left: `${x - w / 2}px`,
    top: `${y - h / 2}px`,
    width: `${w}px`,
    height: `${h}px`,
    background: colour,
    borderRadius: round ? '50%' : `${radius}px`,
    willChange: 'transform, opacity',
  })
  layer.appendChild(el)
  return el
}

function removeWhenDone(layer: HTMLElement, animations: Animation[]) {
  void Promise.allSettled(animations.map((a) => a.finished)).then(() => layer.remove())
}

const SAMPLES = 20

export interface BurstPiece {
  angle: number
  distance: number
  lift: number
  fall: number
  spin: number
  duration: number
}

/** The flight of one burst piece at progress p (0…1): offset, scale and opacity. */
export function burstFrame(piece: BurstPiece, p: number): { x: number; y: number; rotate: number; scale: number; opacity: number } {
  const flight = 1 - (1 - p) ** 3
  return {
    x: Math.cos(piece.angle) * piece.distance * flight,
    y: Math.sin(piece.angle) * piece.distance * flight - piece.lift * flight + piece.fall * p * p,
    rotate: piece.spin * p,
    scale: p < 0.1 ? 0.4 + 0.6 * (p / 0.1) : 1,
    opacity: p <= 0.6 ? 1 : 1 - (p - 0.6) / 0.4,
  }
}

/** 14 pieces flying out from the rectangle's centre. Answers whether anything was shown. */
export function burstConfetti(rect: ConfettiRect, random: () => number = Math.random): boolean {
  if (!confettiAllowed()) return false
  const layer = makeLayer()
  const cx = rect.left + rect.width / 2
  const cy = rect.top + rect.height / 2
  const animations: Animation[] = []
  for (let i = 0; i < BURST_PIECES; i++) {
    const size = between(4, 7, random)
    const round = random() < 0.3
    const ratio = between(0.4, 0.7, random)
    const colour = CONFETTI_PALETTE[Math.floor(random() * CONFETTI_PALETTE.length)]
    const el = makePiece(layer, cx, cy, round ? size : size * ratio, size, round, 1, colour)
    const piece: BurstPiece = {
      angle: (i / BURST_PIECES) * 2 * Math.PI + between(-0.3, 0.3, random),
      distance: between(28, 60, random),
      lift: between(8, 20, random),
      fall: between(30, 55, random),
      spin: between(-540, 540, random),
      duration: between(850, 1150, random),
    }
    const frames: Keyframe[] = []
    for (let s = 0; s <= SAMPLES; s++) {
      const p = s / SAMPLES
      const f = burstFrame(piece, p)
      frames.push({
        offset: p,
        transform: `translate(${f.x.toFixed(2)}px, ${f.y.toFixed(2)}px) rotate(${f.rotate.toFixed(1)}deg) scale(${f.scale.toFixed(3)})`,
        opacity: f.opacity,
      })
    }
    animations.push(el.animate(frames, { duration: piece.duration, fill: 'forwards' }))
  }
  removeWhenDone(layer, animations)
  return true
}

/** The number of rain pieces for a rectangle's width: width / 14, clamped to 30…80. */
export const rainPieceCount = (width: number) => Math.min(80, Math.max(30, Math.round(width / 14)))

/** Confetti rising from the rectangle's top and raining down over it. Answers whether anything was shown. */
export function rainConfetti(rect: ConfettiRect, random: () => number = Math.random): boolean {
  if (!confettiAllowed()) return false
  const layer = makeLayer()
  const n = rainPieceCount(rect.width)
  const animations: Animation[] = []
  for (let i = 0; i < n; i++) {
    const size = between(6, 11, random)
    const round = random() < 0.3
    const colour = CONFETTI_PALETTE[Math.floor(random() * CONFETTI_PALETTE.length)]
    const x = rect.left + random() * rect.width
    const y = rect.top + between(-4, 4, random)
    const el = makePiece(layer, x, y, round ? size : size * 0.45, size, round, 2, colour)
    const rise = between(50, 120, random)
    const drift = between(-60, 60, random)
    const fall = between(420, 600, random)
    const sway = between(20, 45, random) * (random() < 0.5 ? -1 : 1)
    const spin = between(-720, 720, random)
    const duration = between(3900, 4600, random)
    const frames: Keyframe[] = []
    for (let s = 0; s <= SAMPLES; s++) {
      const p = s / SAMPLES
      let dx: number
      let dy: number
      if (p <= 0.16) {
        const q = p / 0.16
        const ease = 1 - (1 - q) ** 2
        dx = drift * ease
        dy = -rise * ease
      } else {
        const q = (p - 0.16) / 0.84
        dx = drift + sway * Math.sin(q * Math.PI * 3)
        dy = -rise + (fall + rise) * q * q * (3 - 2 * q)
      }
      frames.push({
        offset: p,
        transform: `translate(${dx.toFixed(2)}px, ${dy.toFixed(2)}px) rotate(${(spin * p).toFixed(1)}deg) rotateX(${(p * 720).toFixed(0)}deg)`,
        opacity: p <= 0.75 ? 1 : 1 - (p - 0.75) / 0.25,
      })
    }
    animations.push(el.animate(frames, { duration, delay: random() * 180, fill: 'forwards' }))
  }
  removeWhenDone(layer, animations)
  return true
}
