// @vitest-environment jsdom
// The editor component: loading reports nothing, saves wait for the pause of
// their size, and long notes are parsed once while their body is unchanged.
import { act, cleanup, render, waitFor } from '@testing-library/react'
import { Selection } from '@tiptap/pm/state'
import MarkdownIt from 'markdown-it'
import { StrictMode, createRef } from 'react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { createDb } from '@/store/db'
import { setSealingEnabled } from '@/store/localSeal'
import { DOC_CACHE_MAX_ROWS, lookupCachedDoc, storeCachedDoc } from './docCache'
import { Editor, type EditorHandle, saveDelay } from './Editor'

beforeAll(() => {
  setSealingEnabled(false)
  // jsdom draws nothing; the editor's view asks for these.
  document.elementFromPoint ??= () => null
  Range.prototype.getClientRects ??= () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList
  Range.prototype.getBoundingClientRect ??= () => new DOMRect()
})

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

function mount(value: string, props: Partial<Parameters<typeof Editor>[0]> = {}) {
  const onChange = vi.fn<(markdown: string) => void>()
  const ref = createRef<EditorHandle>()
  const view = render(<Editor ref={ref} value={value} onChange={onChange} {...props} />)
  return { onChange, ref, view }
}

async function typeAtStart(ref: React.RefObject<EditorHandle | null>, text: string) {
  await waitFor(() => expect(ref.current?.getEditor()).toBeTruthy())
  const editor = ref.current!.getEditor()!
  // The loading frame must be over, as it is before any person can type.
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
  act(() => {
    editor.chain().setTextSelection(Selection.atStart(editor.state.doc).from).insertContent(text).run()
  })
}

describe('loading', () => {
  it.each([
    ['a callout written in its short form', '> [!info] Title\n> Body', '> [!info]+ XTitle\n> Body\n\n&nbsp;'],
    ['two spaces in a row', 'Hello  world', 'XHello \u00a0world'],
    ['a list as the last block', '- a\n- b', '- Xa\n- b\n\n&nbsp;'],
    ['a no-break-space paragraph', 'a\n\n&nbsp;\n\nb', 'Xa\n\n&nbsp;\n\nb'],
  ])('with %s reports nothing until the user types', async (_, body, afterTyping) => {
    const { onChange, ref } = mount(body)
    await typeAtStart(ref, 'X')
    // The save is never written inside the keystroke.
    expect(onChange).not.toHaveBeenCalled()
    await waitFor(() => expect(onChange).toHaveBeenCalledTimes(1))
    expect(onChange).toHaveBeenCalledWith(afterTyping)
  })

  it.each([
    ['a quick add', '- [ ] basil\n- [ ] mint', '- [ ] basil\n- [ ] mint\n- [ ] dill\n', '- [ ] basil\n- [ ] mint\n- [ ] dill'],
    ['a tick', '- [ ] basil\n- [ ] mint', '- [x] basil\n- [ ] mint', '- [x] basil\n- [ ] mint'],
    ['a quote ended by another device', 'a', 'a\n\n> b', 'a\n\n> b'],
  ])('a body put in by %s is written as it is, with no empty line after its last block', async (_, body, put, written) => {
    const { onChange, ref } = mount(body)
    await waitFor(() => expect(ref.current?.getEditor()).toBeTruthy())
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    act(() => void ref.current!.replaceBody(put))
    await waitFor(() => expect(onChange).toHaveBeenCalledTimes(1))
    expect(onChange).toHaveBeenCalledWith(written)
  })

  it('opening and closing a note writes nothing', async () => {
    const { onChange, ref, view } = mount('> [!note] Kept as it is\n> Body')
    await waitFor(() => expect(ref.current?.getEditor()).toBeTruthy())
    view.unmount()
    expect(onChange).not.toHaveBeenCalled()
  })

  it('a key typed just after its own save comes back as the value is an edit, kept when the page goes', async () => {
    const { onChange, ref, view } = mount('Body')
    await typeAtStart(ref, 'X')
    await waitFor(() => expect(onChange).toHaveBeenCalledWith('XBody'))
    // The pane renders again with the body it saved; the editor's document stays as it is.
    view.rerender(<Editor ref={ref} value="XBody" onChange={onChange} />)
    const editor = ref.current!.getEditor()!
    act(() => void editor.chain().setTextSelection(Selection.atStart(editor.state.doc).from).insertContent('Y').run())
    window.dispatchEvent(new Event('pagehide'))
    expect(onChange).toHaveBeenLastCalledWith('YXBody')
  })

  it('closing with a save waiting writes it at once', async () => {
    const { onChange, ref, view } = mount('Body')
    await typeAtStart(ref, 'X')
    view.unmount()
    expect(onChange).toHaveBeenCalledWith('XBody')
  })
})

describe('the page becoming hidden', () => {
  const hide = () => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true })
    document.dispatchEvent(new Event('visibilitychange'))
  }
  afterEach(() => {
    delete (document as { visibilityState?: unknown }).visibilityState
  })

  it.each([
    ['a short document at once', 'Body', false],
    ['a document above 150,000 positions in a zero-delay timer', 'x'.repeat(150_001), true],
  ])('writes a waiting save of %s', async (_, body, deferred) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const { onChange, ref } = mount(body)
      await vi.waitFor(() => expect(ref.current?.getEditor()).toBeTruthy())
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      act(() => void ref.current!.getEditor()!.commands.insertContentAt(1, 'y'))
      hide()
      expect(onChange).toHaveBeenCalledTimes(deferred ? 0 : 1)
      vi.advanceTimersByTime(0)
      expect(onChange).toHaveBeenCalledTimes(1)
      expect(onChange.mock.calls[0][0].startsWith('y')).toBe(true)
    } finally {
      vi.useRealTimers()
    }
  })

  it('writes nothing when no save waits', async () => {
    const { onChange, ref } = mount('Body')
    await waitFor(() => expect(ref.current?.getEditor()).toBeTruthy())
    hide()
    await new Promise((r) => setTimeout(r, 0))
    expect(onChange).not.toHaveBeenCalled()
  })
})

describe('saveDelay', () => {
  it.each([
    [10, 300],
    [50_000, 300],
    [50_001, 600],
    [150_000, 600],
    [150_001, 2000],
    [500_000, 2000],
    [500_001, 5000],
  ])('a document of %i positions waits %i ms', (size, ms) => {
    expect(saveDelay(size)).toBe(ms)
  })

  it('a save waits for the pause of its document’s size', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const { onChange, ref } = mount('x'.repeat(60_000))
      await vi.waitFor(() => expect(ref.current?.getEditor()).toBeTruthy())
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      act(() => void ref.current!.getEditor()!.commands.insertContentAt(1, 'y'))
      vi.advanceTimersByTime(599)
      expect(onChange).not.toHaveBeenCalled()
      vi.advanceTimersByTime(1)
      expect(onChange).toHaveBeenCalledTimes(1)
    } finally {
      vi.useRealTimers()
    }
  })
})

function longBody(seed: number): string {
  const line = `Paragraph ${seed} with **bold** and [[Link ${seed}]] text.\n\n`
  return line.repeat(Math.ceil(120_000 / line.length))
}

describe('the document cache', () => {
  it('a 120,000-character body opened twice is parsed once', async () => {
    const body = longBody(1)
    expect(body.length).toBeGreaterThanOrEqual(120_000)
    const render = vi.spyOn(MarkdownIt.prototype, 'render')
    const parses = () => render.mock.calls.filter(([src]) => String(src).length >= 100_000).length
    const noteId = '11111111-1111-4111-8111-111111111111'
    const first = mount(body, { noteId })
    await waitFor(() => expect(first.ref.current?.getEditor()).toBeTruthy())
    await waitFor(async () => expect(await lookupCachedDoc(noteId, body)).not.toBeNull())
    first.view.unmount()
    const second = mount(body, { noteId })
    await waitFor(() => expect(second.ref.current?.getEditor()).toBeTruthy())
    expect(parses()).toBe(1)
    expect(second.ref.current!.getEditor()!.state.doc.childCount).toBeGreaterThan(1000)
  }, 60_000)

  it('after an edit the cached row holds the new body', async () => {
    const body = longBody(2)
    const noteId = '22222222-2222-4222-8222-222222222222'
    const { onChange, ref } = mount(body, { noteId })
    await typeAtStart(ref, 'Z')
    await waitFor(() => expect(onChange).toHaveBeenCalled(), { timeout: 5000 })
    const saved = onChange.mock.calls[0][0]
    await waitFor(async () => expect(await lookupCachedDoc(noteId, saved)).not.toBeNull())
    expect(await lookupCachedDoc(noteId, body)).toBeNull()
  }, 60_000)

  it('the 13th cached note evicts the oldest other one, never the note just written', async () => {
    const database = createDb('doc-cache-eviction', { seal: false, readHook: false })
    const ids = Array.from({ length: DOC_CACHE_MAX_ROWS + 1 }, (_, i) => `note-${i}`)
    let clock = 1000
    vi.spyOn(Date, 'now').mockImplementation(() => clock++)
    for (const id of ids.slice(0, DOC_CACHE_MAX_ROWS)) await storeCachedDoc(id, `body ${id}`, { type: 'doc' }, database)
    expect(await database.editorDocCache.count()).toBe(DOC_CACHE_MAX_ROWS)
    await storeCachedDoc(ids[DOC_CACHE_MAX_ROWS], 'body new', { type: 'doc' }, database)
    const kept = (await database.editorDocCache.toArray()).map((r) => r.noteId).sort()
    expect(kept).toHaveLength(DOC_CACHE_MAX_ROWS)
    expect(kept).not.toContain('note-0')
    expect(kept).toContain(ids[DOC_CACHE_MAX_ROWS])
    // A note written with the smallest time (a clock set back) is not the one that goes.
    clock = 0
    await storeCachedDoc('note-extra', 'x', { type: 'doc' }, database)
    const after = (await database.editorDocCache.toArray()).map((r) => r.noteId)
    expect(after).toContain('note-extra')
    expect(after).toHaveLength(DOC_CACHE_MAX_ROWS + 1)
    database.close()
  })

  it('a row of another parser version or body is not used', async () => {
    const database = createDb('doc-cache-versions', { seal: false, readHook: false })
    await database.editorDocCache.put({ noteId: 'a', body: 'x', json: { type: 'doc' }, parser: 2, cachedAt: 1 })
    expect(await lookupCachedDoc('a', 'x', database)).toBeNull()
    await storeCachedDoc('a', 'x', { type: 'doc' }, database)
    expect(await lookupCachedDoc('a', 'x', database)).toEqual({ type: 'doc' })
    expect(await lookupCachedDoc('a', 'y', database)).toBeNull()
    database.close()
  })
})

describe('note links', () => {
  it('a link clicked as soon as the editor exists reaches the opener given with its props, and a new opener replaces it', async () => {
    const first = vi.fn<(target: string) => void>()
    const second = vi.fn<(target: string) => void>()
    // The click happens in onReady, before any effect of the owner could have run.
    const onReady = (editor: { view: { dom: HTMLElement } }) => editor.view.dom.querySelector<HTMLElement>('[data-type="wikiLink"]')!.click()
    const { ref, view } = mount('See [[Trip]]', { links: { navigate: first }, onReady })
    await waitFor(() => expect(first).toHaveBeenCalledWith('Trip'))
    view.rerender(<Editor ref={ref} value="See [[Trip]]" links={{ navigate: second }} />)
    ref.current!.getEditor()!.view.dom.querySelector<HTMLElement>('[data-type="wikiLink"]')!.click()
    expect(second).toHaveBeenCalledWith('Trip')
    expect(first).toHaveBeenCalledTimes(1)
  })

  it('in strict mode, whose second mount makes the editor again, the live editor still opens links', async () => {
    const navigate = vi.fn<(target: string) => void>()
    const ref = createRef<EditorHandle>()
    render(
      <StrictMode>
        <Editor ref={ref} value="See [[Trip]]" links={{ navigate }} />
      </StrictMode>,
    )
    await waitFor(() => expect(ref.current?.getEditor()?.view.dom.querySelector('[data-type="wikiLink"]')).toBeTruthy())
    ref.current!.getEditor()!.view.dom.querySelector<HTMLElement>('[data-type="wikiLink"]')!.click()
    expect(navigate.mock.calls).toEqual([['Trip']])
  })
})

describe('opening a body', () => {
  it('draws it once: each node view is made once, and again only after its content element mounted anew', async () => {
    const made = vi.spyOn(document, 'createElement')
    const refs = () => made.mock.calls.filter(([tag]) => tag === 'sup').length
    try {
      const ref = createRef<EditorHandle>()
      render(<Editor ref={ref} value={'a[^1] b[^2] c[^1]\n\n[^1]: one\n\n[^2]: two'} />)
      await waitFor(() => expect(ref.current?.getEditor()?.view.dom.querySelectorAll('sup.footnote-ref')).toHaveLength(3))
      expect(refs()).toBe(3)
      cleanup()
      made.mockClear()
      // Strict mode mounts the content element twice: the second mount needs its views back.
      const strict = createRef<EditorHandle>()
      render(
        <StrictMode>
          <Editor ref={strict} value={"a[^1]\n\n[^1]: one"} />
        </StrictMode>,
      )
      await waitFor(() => expect(strict.current?.getEditor()?.view.dom.querySelector('sup.footnote-ref')?.textContent).toBe('1'))
    } finally {
      made.mockRestore()
    }
  })
})
