// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { linkRuns } from './faviconChips'
import { headlessEditor } from './testing/headless'

describe('site icon runs', () => {
  it('one run per stretch of text with the same web address', () => {
    const e = headlessEditor('[**a**b](https://x.org) [c](https://x.org) [d](mailto:me@x.org) [e](https://y.org)')
    const runs = linkRuns(e.state.doc)
    expect(runs.map((r) => r.href)).toEqual(['https://x.org', 'https://x.org', 'https://y.org'])
    expect(e.state.doc.textBetween(runs[0].from, runs[0].from + 1)).toBe('a')
    e.destroy()
  })
})
