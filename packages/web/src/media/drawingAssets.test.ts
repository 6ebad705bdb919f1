import { describe, expect, it } from 'vitest'
import { EXCALIDRAW_VERSION, LEFT_OUT_FONT, dropLeftOutFonts, installRoundRect, leftOutSource } from './drawingAssets'
import { readFileSync, readdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { LEFT_OUT_FAMILIES, excalidrawFonts, excalidrawVersion, ownFontFallback } from '../../excalidrawAssetsPlugin'

describe('the drawing editor\'s assets', () => {
  it('the folder the page names is the installed editor\'s version, which the build copies', () => {
    expect(excalidrawVersion()).toBe(EXCALIDRAW_VERSION)
  })

  it('the build copies every family but the left-out one', () => {
    expect(LEFT_OUT_FAMILIES).toEqual([LEFT_OUT_FONT])
    const fonts = excalidrawFonts().map(([name]) => name)
    const families = new Set(fonts.map((f) => f.split('/')[0]))
    expect(families.has(LEFT_OUT_FONT)).toBe(false)
    for (const family of ['Excalifont', 'Virgil', 'Nunito', 'Cascadia', 'Assistant']) expect(families.has(family)).toBe(true)
    expect(fonts.every((f) => f.endsWith('.woff2'))).toBe(true)
  })

  it('the editor\'s code names no other site for its fonts once built', () => {
    const [, file] = excalidrawFonts()[0]
    const prod = dirname(dirname(dirname(file)))
    const changed = readdirSync(prod)
      .filter((f) => f.endsWith('.js'))
      .map((f) => ownFontFallback(readFileSync(join(prod, f), 'utf8')))
      .filter((c): c is string => c !== null)
    expect(changed).toHaveLength(1)
    expect(changed[0]).not.toContain('esm.sh')
    expect(changed[0]).toContain('new URL("/excalidraw/0.18.1/", window.location.href).href')
    expect(ownFontFallback('no fonts here')).toBeNull()
    expect(() => ownFontFallback('P(x,"ASSETS_FALLBACK_URL",`https://cdn.example/`)')).toThrow()
  })

  it('takes only the left-out family out of a font set', () => {
    const faces = [{ family: '"Xiaolai"' }, { family: 'Excalifont' }, { family: 'Xiaolai' }, { family: 'Nunito' }]
    const set = new Set(faces)
    const fonts = { [Symbol.iterator]: () => set.values(), delete: (f: (typeof faces)[number]) => set.delete(f) } as unknown as FontFaceSet
    expect(dropLeftOutFonts(fonts)).toBe(2)
    expect([...set].map((f) => f.family)).toEqual(['Excalifont', 'Nunito'])
  })

  it.each<[string, string]>([
    ['Xiaolai', 'local("Marrowleaf left out")'],
    ['"Xiaolai"', 'local("Marrowleaf left out")'],
    ['Excalifont', 'url(/excalidraw/0.18.1/fonts/Excalifont/a.woff2)'],
  ])('a face of %s is made with the source %s', (family, source) => {
    expect(leftOutSource([family, 'url(/excalidraw/0.18.1/fonts/Excalifont/a.woff2)', { display: 'swap' }])).toEqual([family, source, { display: 'swap' }])
  })

  it('adds rounded rectangles only where they are missing', () => {
    const calls: string[] = []
    class Path {
      moveTo() {
        calls.push('moveTo')
      }
      arcTo() {
        calls.push('arcTo')
      }
      closePath() {
        calls.push('closePath')
      }
    }
    const own = () => 'own'
    class Context extends Path {
      roundRect = own
    }
    ;(Context.prototype as unknown as { roundRect: unknown }).roundRect = own
    installRoundRect([Path as never, Context as never])
    ;(new Path() as unknown as { roundRect: (...a: number[]) => void }).roundRect(0, 0, 10, 10, 2)
    expect(calls).toEqual(['moveTo', 'arcTo', 'arcTo', 'arcTo', 'arcTo', 'closePath'])
    expect((Context.prototype as unknown as { roundRect: unknown }).roundRect).toBe(own)
  })
})
