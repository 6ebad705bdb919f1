// A still picture of a drawing scene as SVG: shapes, lines, strokes and texts as stored, and a
// framed stand-in for each picture. For read-only places (the history dialog) where the drawing
// editor is not loaded. The scene comes from storage or another device: only plain colours
// and finite numbers reach the SVG.
import { Image as ImageIcon } from '@phosphor-icons/react'
import { useTranslation } from 'react-i18next'
import { type DrawingElement, parseDrawingScene } from '@/ui/notesViewUtils'

const PAD = 16
const COLOUR = /^(#[0-9a-f]{3,8}|[a-z]{3,20})$/i

// Far beyond any drawn canvas, and small enough that sums and spans of them stay finite.
const LIMIT = 1e9

const num = (v: unknown, fallback = 0): number => (typeof v === 'number' && Number.isFinite(v) ? Math.min(Math.max(v, -LIMIT), LIMIT) : fallback)
const colour = (v: unknown, fallback: string): string => (typeof v === 'string' && COLOUR.test(v) ? v : fallback)

function pointsOf(e: DrawingElement): [number, number][] {
  if (!Array.isArray(e.points)) return []
  return e.points.flatMap((p) => (Array.isArray(p) && p.length >= 2 ? [[num(p[0]), num(p[1])] as [number, number]] : []))
}

interface Box {
  x: number
  y: number
  w: number
  h: number
}

interface Extent {
  x0: number
  y0: number
  x1: number
  y1: number
}

// Folded one corner at a time: a stored scene may hold more shapes or points than a spread
// into Math.min takes as arguments.
function grow(ext: Extent, x0: number, y0: number, x1: number, y1: number): void {
  ext.x0 = Math.min(ext.x0, x0)
  ext.y0 = Math.min(ext.y0, y0)
  ext.x1 = Math.max(ext.x1, x1)
  ext.y1 = Math.max(ext.y1, y1)
}

function growBy(ext: Extent, e: DrawingElement): void {
  const x = num(e.x)
  const y = num(e.y)
  const pts = pointsOf(e)
  if (pts.length === 0) return grow(ext, x, y, x + Math.abs(num(e.width)), y + Math.abs(num(e.height)))
  for (const [px, py] of pts) grow(ext, x + px, y + py, x + px, y + py)
}

/** The scene's extent with a margin; null for a scene without elements. */
export function sceneBounds(elements: readonly DrawingElement[]): Box | null {
  if (elements.length === 0) return null
  const ext: Extent = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity }
  for (const e of elements) growBy(ext, e)
  const x = ext.x0 - PAD
  const y = ext.y0 - PAD
  return { x, y, w: Math.max(ext.x1 - x + PAD, 1), h: Math.max(ext.y1 - y + PAD, 1) }
}

function Shape({ e, pictureLabel }: { e: DrawingElement; pictureLabel: string }) {
  const x = num(e.x)
  const y = num(e.y)
  const w = num(e.width)
  const h = num(e.height)
  const stroke = colour(e.strokeColor, '#1e1e1e')
  const fill = colour(e.backgroundColor, 'transparent')
  const strokeWidth = num(e.strokeWidth, 1)
  const angle = num(e.angle)
  const turn = angle ? `rotate(${(angle * 180) / Math.PI} ${x + w / 2} ${y + h / 2})` : undefined
  const paint = { stroke, fill, strokeWidth, transform: turn }
  switch (e.type) {
    case 'rectangle':
      return <rect x={x} y={y} width={Math.abs(w)} height={Math.abs(h)} rx={e.roundness ? Math.min(Math.abs(w), Math.abs(h)) / 8 : 0} {...paint} />
    case 'ellipse':
      return <ellipse cx={x + w / 2} cy={y + h / 2} rx={Math.abs(w) / 2} ry={Math.abs(h) / 2} {...paint} />
    case 'diamond':
      return <polygon points={`${x + w / 2},${y} ${x + w},${y + h / 2} ${x + w / 2},${y + h} ${x},${y + h / 2}`} {...paint} />
    case 'line':
    case 'arrow':
    case 'freedraw': {
      const pts = pointsOf(e).map(([px, py]) => `${x + px},${y + py}`).join(' ')
      return <polyline points={pts} {...paint} fill="none" strokeLinecap="round" strokeLinejoin="round" markerEnd={e.type === 'arrow' ? 'url(#ml-arrow)' : undefined} />
    }
    case 'text': {
      const size = num(e.fontSize, 20)
      const lines = String(typeof e.text === 'string' ? e.text : '').split('\n')
      return (
        <text x={x} y={y} fontSize={size} fill={stroke} transform={turn} dominantBaseline="hanging">
          {lines.map((line, i) => (
            <tspan key={i} x={x} dy={i === 0 ? 0 : size * 1.25}>
              {line}
            </tspan>
          ))}
        </text>
      )
    }
    case 'image':
      return (
        <g transform={turn}>
          <rect x={x} y={y} width={Math.abs(w)} height={Math.abs(h)} fill="none" stroke="currentColor" strokeDasharray="6 4" opacity={0.5} />
          <title>{pictureLabel}</title>
        </g>
      )
    default:
      return null
  }
}

/** The drawing of a stored body; the body as text when it is no readable scene. */
export function DrawingSnapshot({ body }: { body: string }) {
  const { t } = useTranslation(['billing', 'shell'])
  const scene = parseDrawingScene(body)
  if (!scene) return <pre className="whitespace-pre-wrap break-all text-xs">{body}</pre>
  const bounds = sceneBounds(scene.elements)
  if (!bounds) return <p className="text-sm text-fg-muted">{t('billing:history.emptyBody')}</p>
  const pictures = scene.elements.filter((e) => e.type === 'image').length
  return (
    <figure data-testid="drawing-snapshot" className="flex flex-col gap-1">
      <svg
        role="img"
        aria-label={t('billing:history.drawing')}
        viewBox={`${bounds.x} ${bounds.y} ${bounds.w} ${bounds.h}`}
        className="max-h-[60vh] w-full rounded-md border border-line bg-white"
      >
        <defs>
          <marker id="ml-arrow" viewBox="0 0 10 10" refX="8" refY="5" markerWidth="6" markerHeight="6" orient="auto-start-reverse">
            <path d="M0,0 L10,5 L0,10 z" fill="#1e1e1e" />
          </marker>
        </defs>
        {scene.elements.map((e, i) => (
          <Shape key={typeof e.id === 'string' ? e.id : i} e={e} pictureLabel={t('shell:fileTypes.image')} />
        ))}
      </svg>
      {pictures > 0 && (
        <figcaption className="flex items-center gap-1 text-xs text-fg-muted">
          <ImageIcon aria-hidden="true" size={12} />
          {t('billing:history.drawingPictures', { count: pictures })}
        </figcaption>
      )}
    </figure>
  )
}
