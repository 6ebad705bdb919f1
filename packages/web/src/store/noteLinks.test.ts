import { describe, expect, it } from 'vitest'
import { cleanLinkText, linkDisplayText, linkKey, notesByLinkTitle, outgoingLinks, renameLinkTargets, splitLinkTarget } from './noteLinks'

describe('cleanLinkText and linkKey', () => {
  it.each([
    ['  Trip  ', 'Trip', 'trip'],
    ['A [draft] | v2', 'A draft v2', 'a draft v2'],
    ['Line\none\ttab', 'Line one tab', 'line one tab'],
    ['[]|', '', ''],
    // Embedding, override and isolate controls would run on past the link's closing brackets.
    ['Trip\u202Egnp.exe', 'Tripgnp.exe', 'tripgnp.exe'],
    ['\u2067Plan\u2069 \u202Ax\u202C\u202B\u202D\u2066\u2068', 'Plan x', 'plan x'],
    ['שלום\u200Fa', 'שלום\u200Fa', 'שלום\u200Fa'],
  ])('%j', (text, clean, key) => {
    expect(cleanLinkText(text)).toBe(clean)
    expect(linkKey(text)).toBe(key)
  })
})

describe('notesByLinkTitle', () => {
  const notes = [
    { id: '1', title: 'Trip' },
    { id: '2', title: 'Trip#Day 1' },
    { id: '3', title: 'Plan [v2]' },
    { id: '4', title: 'twin' },
    { id: '5', title: 'Twin' },
  ]
  it.each([
    ['trip', ['1']],
    ['TRIP#day 1', ['2']],
    ['Plan v2', ['3']],
    ['Twin', ['4', '5']],
    ['', []],
    ['missing', []],
  ])('%j', (title, ids) => {
    expect(notesByLinkTitle(notes, title).map((n) => n.id)).toEqual(ids)
  })
})

describe('splitLinkTarget', () => {
  const titles = new Set(['trip', 'trip#day 1', 'c# notes'])
  const isNote = (t: string) => titles.has(t.toLowerCase())
  it.each<[string, ((t: string) => boolean) | undefined, string, string | null]>([
    ['Trip#Day 1', undefined, 'Trip', 'Day 1'],
    ['C# notes', undefined, 'C# notes', null],
    ['#Heading', undefined, '', 'Heading'],
    ['Trip#', undefined, 'Trip#', null],
    ['  Trip  ', undefined, 'Trip', null],
    // With notes to test against, a whole title wins over a split.
    ['Trip#Day 1', isNote, 'Trip#Day 1', null],
    ['Trip#Day 2', isNote, 'Trip', 'Day 2'],
    ['C# notes#Intro', isNote, 'C# notes', 'Intro'],
    ['Unknown#A#B', isNote, 'Unknown', 'A#B'],
  ])('%j', (target, test, note, heading) => {
    expect(splitLinkTarget(target, test)).toEqual({ note, heading })
  })
})

describe('linkDisplayText', () => {
  it.each([
    ['Trip', 'Trip'],
    ['Trip#Day 1', 'Trip \u203a Day 1'],
    ['#Day 1', 'Day 1'],
  ])('%j', (target, shown) => expect(linkDisplayText(target)).toBe(shown))
})

describe('outgoingLinks', () => {
  it.each([
    ['[[Trip|Day one]] and [[Trip]]', ['Trip', 'Trip']],
    ['![[Trip]] is an embed', []],
    ['[[Trip', []],
    ['`[[Code]]` and [[Real]]', ['Real']],
    ['```\n[[Fenced]]\n```\n[[After]]', ['After']],
    ['~~~\n[[Tilde]]\n~~~', []],
    ['[[ | label]] and [[ ]]', []],
    ['[[A|]]', []],
  ])('%j', (body, targets) => expect(outgoingLinks(body)).toEqual(targets))

  it('reads a body of a million unclosed openings in one pass', () => {
    expect(outgoingLinks('[['.repeat(500_000))).toEqual([])
    expect(outgoingLinks('[['.repeat(250_000) + '[[Trip]] ' + '[[|'.repeat(100_000))).toEqual(['Trip'])
    expect(renameLinkTargets('[['.repeat(500_000) + '[[Trip]]', 'Trip', 'Voyage')?.count).toBe(1)
  })
})

describe('renameLinkTargets', () => {
  it('keeps the heading and the label', () => {
    expect(renameLinkTargets('See [[trip#Day 1|the first day]].', 'Trip', 'Journey')).toEqual({
      body: 'See [[Journey#Day 1|the first day]].',
      count: 1,
    })
  })

  it.each<[string, string, string, string, string | null]>([
    ['same key changes nothing', '[[Trip]]', 'Trip', 'TRIP', null],
    ['embeds and code stay', '![[Trip]] `[[Trip]]` [[Trip]]', 'Trip', 'Go', '![[Trip]] `[[Trip]]` [[Go]]'],
    ['the new title is cleaned', '[[Trip]]', 'Trip', 'Trip [2] | x', '[[Trip 2 x]]'],
    ['other notes are left', '[[Other]] [[Trip|t]]', 'Trip', 'Go', '[[Other]] [[Go|t]]'],
    ['no links', 'plain', 'Trip', 'Go', null],
    ['empty new title', '[[Trip]]', 'Trip', ' [] ', null],
  ])('%s', (_, body, from, to, out) => {
    expect(renameLinkTargets(body, from, to)?.body ?? null).toBe(out)
  })

  it('a link to another note whose title holds the old one with "#" is not renamed', () => {
    const isOther = (t: string) => t.toLowerCase() === 'trip#day 1'
    expect(renameLinkTargets('[[Trip#Day 1]] [[Trip#Other]]', 'Trip', 'Go', isOther)?.body).toBe('[[Trip#Day 1]] [[Go#Other]]')
  })
})
