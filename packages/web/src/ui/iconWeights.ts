// The drawings of one Phosphor icon as the application's build ships them (see
// iconWeightsPlugin.ts): only the weights the screens draw, each kept as plain shape records
// and turned into React elements the first time an icon of that weight is drawn. The
// package's own modules build all six weights of every icon when they load.
import { type ReactNode, Fragment, createElement } from 'react'

/** The weights the application draws; `weight` props are checked against this list by a test. */
export const DRAWN_WEIGHTS = ['regular', 'bold', 'fill', 'duotone'] as const
export type DrawnWeight = (typeof DRAWN_WEIGHTS)[number]

/** One SVG shape: its tag, its attributes and the shapes inside it. */
export type Shape = readonly [tag: string, attributes: Readonly<Record<string, string>>, ...children: Shape[]]

const element = ([tag, attributes, ...children]: Shape): ReactNode => createElement(tag, attributes, ...children.map(element))

/**
 * The package's weights table (`weights.get(weight)` is what its IconBase draws), built per
 * weight on first use. A weight left out of the build answers undefined, as an unknown one
 * does in the package.
 */
export class IconDrawings {
  private readonly built = new Map<string, ReactNode>()

  constructor(private readonly shapes: Readonly<Partial<Record<DrawnWeight, readonly Shape[]>>>) {}

  get(weight: string): ReactNode | undefined {
    let drawn = this.built.get(weight)
    if (drawn === undefined && Object.hasOwn(this.shapes, weight)) {
      drawn = createElement(Fragment, null, ...this.shapes[weight as DrawnWeight]!.map(element))
      this.built.set(weight, drawn)
    }
    return drawn
  }
}
