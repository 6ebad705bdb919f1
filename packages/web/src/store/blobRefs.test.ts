import { describe, expect, it } from 'vitest'
import { blobHoldEpoch, blobId, blobRefsOf, bumpBlobHoldEpoch, holdBlobRefs, isBlobHeld } from './blobRefs'

const A = '0b8f2f6e-1c1d-4a53-9a57-3f0c5e2b7d10'
const B = '7d4c1a22-5e6f-4b8a-8c9d-0e1f2a3b4c5d'

describe('blobRefsOf', () => {
  it.each([
    ['a picture', `![x](ml:img/${A} "t"){width=50}`, [A], []],
    ['an attachment link', `[a.pdf|12|application/pdf](ml:file/${B})`, [], [B]],
    ['upper-case ids', `![](ml:img/${A.toUpperCase()})`, [A], []],
    ['both, repeated', `![](ml:img/${A}) ![](ml:img/${A}) [f|1|x](ml:file/${B})`, [A], [B]],
    ['a path instead of an id', '![](ml:img/../../etc/passwd) [f|1|x](ml:file/abc)', [], []],
    ['an id with a tail', `![](ml:img/${A}/x)`, [], []],
    ['a pending paste', '![](ml:pending/1)', [], []],
  ])('%s', (_, body, images, attachments) => {
    const refs = blobRefsOf(body)
    expect([...refs.images]).toEqual(images)
    expect([...refs.attachments]).toEqual(attachments)
  })

  it('takes only UUIDs as blob ids', () => {
    expect(blobId(A.toUpperCase())).toBe(A)
    for (const bad of [`${A}x`, `x${A}`, '../a', 7, null]) expect(blobId(bad)).toBeNull()
  })
})

describe('blob holds', () => {
  it('counts holds per id until each is released, and moves the epoch', () => {
    const before = blobHoldEpoch()
    const first = holdBlobRefs(`![](ml:img/${A})`)
    const second = holdBlobRefs(`![](ml:img/${A}) [f|1|x](ml:file/${B})`)
    expect(blobHoldEpoch()).toBeGreaterThan(before)
    expect(isBlobHeld(A) && isBlobHeld(B)).toBe(true)
    second()
    second()
    expect(isBlobHeld(A)).toBe(true)
    expect(isBlobHeld(B)).toBe(false)
    first()
    expect(isBlobHeld(A)).toBe(false)
    const epoch = blobHoldEpoch()
    bumpBlobHoldEpoch()
    expect(blobHoldEpoch()).toBe(epoch + 1)
  })
})
