// Which item a note link opens among the items not in the trash.
import { describe, expect, it } from 'vitest'
import { resolveNoteLink, setPendingHeading, takePendingHeading } from './noteLinkOpening'

const trip = { id: 'a', title: 'Trip' }
const tripDay = { id: 'b', title: 'Trip#Day 1' }
const other = { id: 'c', title: 'Other' }

describe('opening a note link', () => {
  it.each([
    ['one note opens', 'Trip', [trip, other], 'c', { kind: 'open', id: 'a', heading: null }],
    ['case and link characters do not matter', ' trip ', [trip, other], 'c', { kind: 'open', id: 'a', heading: null }],
    ['a heading of another note', 'Trip#Day 1', [trip, other], 'c', { kind: 'open', id: 'a', heading: 'Day 1' }],
    ['a note titled with the whole target wins', 'Trip#Day 1', [trip, tripDay, other], 'c', { kind: 'open', id: 'b', heading: null }],
    ['the current note scrolls instead of opening', 'Trip#Day 1', [trip, other], 'a', { kind: 'current', heading: 'Day 1' }],
    ['an empty note part is the current note', '#Day 1', [trip, other], 'c', { kind: 'current', heading: 'Day 1' }],
    ['an empty note part without an open item does nothing', '#Day 1', [trip], null, { kind: 'none' }],
    ['two notes with the title', 'Trip', [trip, { id: 'd', title: 'trip' }], 'c', { kind: 'ambiguous', title: 'Trip' }],
    ['no note with the title', 'Paris', [trip, other], 'c', { kind: 'missing', title: 'Paris' }],
  ])('%s', (_name, target, items, current, expected) => {
    expect(resolveNoteLink(target, items, current)).toEqual(expected)
  })

  it('a heading waiting for an item is taken once, by that item only', () => {
    const workspace = {}
    setPendingHeading(workspace, 'a', 'Day 1')
    expect(takePendingHeading(workspace, 'b')).toBeNull()
    expect(takePendingHeading(workspace, 'a')).toBe('Day 1')
    expect(takePendingHeading(workspace, 'a')).toBeNull()
  })
})
