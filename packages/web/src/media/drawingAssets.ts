// What the drawing editor needs from the page before it loads: where its fonts are (the build's
// own "/excalidraw/<version>/fonts/", served from the embedded assets, so nothing is fetched
// from another site), the removal of the CJK family "Xiaolai" that the build does not carry,
// and rounded-rectangle paths on webviews that lack them.

/** The editor's version; the build copies its fonts under this folder. */
export const EXCALIDRAW_VERSION = '0.18.1'
export const EXCALIDRAW_ASSET_FOLDER = `/excalidraw/${EXCALIDRAW_VERSION}/`
export const LEFT_OUT_FONT = 'Xiaolai'

declare global {
  interface Window {
    EXCALIDRAW_ASSET_PATH?: string | string[]
  }
}

const unquote = (family: string) => family.replace(/^["']|["']$/g, '')

/** Takes the left-out family out of the page's fonts; how many faces went. */
export function dropLeftOutFonts(fonts: FontFaceSet | undefined = typeof document === 'undefined' ? undefined : document.fonts): number {
  if (!fonts) return 0
  let dropped = 0
  for (const face of [...fonts]) {
    if (unquote(face.family) !== LEFT_OUT_FONT) continue
    fonts.delete(face)
    dropped++
  }
  return dropped
}

let prepared = false

/** Sets the asset folder and keeps the left-out family away; call before the editor's module loads. */
export function prepareDrawingEditor(): void {
  if (prepared) return
  prepared = true
  // An address of the page's own origin: the editor joins the fonts' paths onto it.
  window.EXCALIDRAW_ASSET_PATH = new URL(EXCALIDRAW_ASSET_FOLDER, window.location.href).href
  installRoundRect()
  const fonts = document.fonts as FontFaceSet | undefined
  if (!fonts) return
  // The editor adds its faces when it loads and again when a text asks for them.
  const sweep = () => void dropLeftOutFonts(fonts)
  fonts.addEventListener?.('loading', sweep)
  fonts.addEventListener?.('loadingdone', sweep)
  const add = fonts.add.bind(fonts)
  fonts.add = (face: FontFace) => (unquote(face.family) === LEFT_OUT_FONT ? fonts : add(face))
  // A face of the family that is made all the same names no file: nothing is fetched for it.
  if (typeof window.FontFace === 'function') window.FontFace = new Proxy(window.FontFace, { construct: (native, args) => new native(...leftOutSource(args as FontFaceArgs)) })
}

type FontFaceArgs = [family: string, source: string | BufferSource, descriptors?: FontFaceDescriptors]

/** The arguments of a font face, with no source for the left-out family. */
export function leftOutSource([family, source, descriptors]: FontFaceArgs): FontFaceArgs {
  return [family, unquote(String(family)) === LEFT_OUT_FONT ? 'local("Marrowleaf left out")' : source, descriptors]
}

type RoundRectTarget = { prototype: { roundRect?: unknown; moveTo(x: number, y: number): void; arcTo(...a: number[]): void; closePath(): void } }

/** Rounded rectangles on paths and 2D contexts (offscreen ones too), installed only where missing. */
export function installRoundRect(targets: (RoundRectTarget | undefined)[] = roundRectTargets()): void {
  for (const target of targets) {
    if (!target || typeof target.prototype.roundRect === 'function') continue
    target.prototype.roundRect = function roundRect(this: RoundRectTarget['prototype'], x: number, y: number, w: number, h: number, radii: number | number[] = 0) {
      const r = Math.max(0, Math.min(Array.isArray(radii) ? (radii[0] ?? 0) : radii, Math.abs(w) / 2, Math.abs(h) / 2))
      this.moveTo(x + r, y)
      this.arcTo(x + w, y, x + w, y + h, r)
      this.arcTo(x + w, y + h, x, y + h, r)
      this.arcTo(x, y + h, x, y, r)
      this.arcTo(x, y, x + w, y, r)
      this.closePath()
    }
  }
}

function roundRectTargets(): (RoundRectTarget | undefined)[] {
  const g = globalThis as unknown as Record<string, RoundRectTarget | undefined>
  return [g.Path2D, g.CanvasRenderingContext2D, g.OffscreenCanvasRenderingContext2D]
}
