// Code block highlighting: known languages at once, plain text without a
// language, detection for unknown ones on a block's first characters only.
import { getSchema } from '@tiptap/core'
import { EditorState } from '@tiptap/pm/state'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { lowlight } from './codeBlock'
import { AUTO_DETECT_LIMIT, codeHighlightKey, codeHighlightPlugin } from './codeHighlight'
import { editorExtensions } from './extensions'

const schema = getSchema(editorExtensions())

/** The highlighted ranges of one code block: [from, to, classes]. */
function highlights(language: string | null, code: string): [number, number, string][] {
  const doc = schema.nodes.doc.create(null, [schema.nodes.codeBlock.create({ language }, schema.text(code))])
  const state = EditorState.create({ doc, plugins: [codeHighlightPlugin(lowlight, 'codeBlock', 'plaintext')] })
  return codeHighlightKey
    .getState(state)!
    .find()
    .map((d) => [d.from, d.to, (d as unknown as { type: { attrs: { class: string } } }).type.attrs.class])
}

afterEach(() => vi.restoreAllMocks())

describe('code block highlighting', () => {
  it.each([
    ['a known language', 'js', 'const a = 1', true],
    ['an alias of the common set', 'objective-c', '@interface A : NSObject\n@end', true],
    ['no language', null, 'const a = 1', false],
    ['plain text', 'plaintext', 'const a = 1', false],
  ])('%s', (_name, language, code, highlighted) => {
    expect(highlights(language, code).length > 0).toBe(highlighted)
  })

  it('detects an unknown language on the first characters and highlights the whole block in it', () => {
    const line = 'function f(a) { return a + 1 }\n'
    const code = line.repeat(Math.ceil((AUTO_DETECT_LIMIT * 1.5) / line.length))
    const auto = vi.spyOn(lowlight, 'highlightAuto')
    const ranges = highlights('mystery', code)
    expect(auto).toHaveBeenCalledTimes(1)
    expect(auto.mock.calls[0][0].length).toBeLessThanOrEqual(AUTO_DETECT_LIMIT)
    // Keywords are marked past the part detection looked at too.
    expect(ranges.some(([from, , cls]) => from > AUTO_DETECT_LIMIT + 10 && cls.includes('hljs-keyword'))).toBe(true)
  })

  it('a known language is never detected', () => {
    const auto = vi.spyOn(lowlight, 'highlightAuto')
    highlights('python', 'def f(): pass')
    expect(auto).not.toHaveBeenCalled()
  })
})
