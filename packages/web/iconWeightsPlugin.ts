// Each Phosphor icon module of the package holds, and builds when it loads, all six weights
// of its drawing; the icons were over a third of the workspace chunk. In the application's
// build every icon's drawings module (@phosphor-icons/react/dist/defs/<Name>.es.js) is
// replaced by one holding the weights the screens draw as shape records (src/ui/iconWeights.ts),
// read from the package's own module, so each icon is drawn exactly as the package draws it.
import { fileURLToPath, pathToFileURL } from 'node:url'
import type { ReactElement } from 'react'
import type { Plugin } from 'vite'
import { DRAWN_WEIGHTS, type Shape } from './src/ui/iconWeights.ts'

const DRAWINGS_MODULE = /[\\/]@phosphor-icons[\\/]react[\\/]dist[\\/]defs[\\/][A-Za-z0-9]+\.es\.js$/
const RUNTIME = fileURLToPath(new URL('./src/ui/iconWeights.ts', import.meta.url))

type Element = ReactElement<Record<string, unknown> & { children?: unknown }>

/** The shape records of one drawing (an element whose children are SVG shapes). */
function shapesOf(drawing: Element): Shape[] {
  const children = drawing.props.children
  return (children === undefined ? [] : Array.isArray(children) ? children : [children]).map(function shape(e: Element): Shape {
    if (typeof e !== 'object' || e === null || typeof e.type !== 'string') throw new Error(`an icon shape that is not an SVG element: ${String(e)}`)
    const attributes: Record<string, string> = {}
    let inner: Shape[] = []
    for (const [name, value] of Object.entries(e.props)) {
      if (name === 'children') inner = shapesOf(e)
      else if (typeof value === 'string') attributes[name] = value
      else throw new Error(`icon attribute ${name} is not a text`)
    }
    return [e.type, attributes, ...inner]
  })
}

/** The drawn weights of a package drawings table, as shape records. */
export function drawnShapes(weights: ReadonlyMap<string, Element>): Record<string, Shape[]> {
  const shapes: Record<string, Shape[]> = {}
  for (const weight of DRAWN_WEIGHTS) {
    const drawing = weights.get(weight)
    if (!drawing) throw new Error(`the icon has no "${weight}" drawing`)
    shapes[weight] = shapesOf(drawing)
  }
  return shapes
}

export const iconWeights: Plugin = {
  name: 'ml-icon-weights',
  apply: 'build',
  async load(id) {
    if (!DRAWINGS_MODULE.test(id)) return null
    const weights = (await import(pathToFileURL(id).href)).default as ReadonlyMap<string, Element>
    return `import { IconDrawings } from ${JSON.stringify(RUNTIME)}\nexport default /* @__PURE__ */ new IconDrawings(${JSON.stringify(drawnShapes(weights))})\n`
  },
}
