// @vitest-environment jsdom
import i18next from 'i18next'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { setQuery } from '@/items/searchPlugin'
import { headlessEditor } from './testing/headless'

afterEach(() => vi.restoreAllMocks())

describe('task item view', () => {
  it('names its box by its text, again after an edit, but not on an update that only changes highlights', () => {
    const e = headlessEditor(Array.from({ length: 30 }, (_, i) => `- [ ] buy milk ${i}`).join('\n'))
    const boxes = () => [...e.view.dom.querySelectorAll<HTMLInputElement>('li[data-type="taskItem"] input')]
    expect(boxes()).toHaveLength(30)
    const named = boxes()[0].getAttribute('aria-label')
    expect(named).toContain('buy milk 0')

    const t = vi.spyOn(i18next, 't')
    setQuery(e, 'milk')
    expect(e.view.dom.querySelectorAll('.ml-search-hit')).toHaveLength(30)
    expect(t).not.toHaveBeenCalled()

    e.commands.insertContentAt(e.state.doc.resolve(3).end(), ' and eggs')
    expect(boxes()[0].getAttribute('aria-label')).toContain('buy milk 0 and eggs')
    e.destroy()
  })
})
