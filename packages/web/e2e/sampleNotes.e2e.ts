// Sample notes in Chromium against the harness's own sync service: a new account's first sync
// brings the samples, and a second device of the account shows each of them once.
import { generatePhrase } from '@marrowleaf/crypto'
import { describe, expect, it } from 'vitest'
import { listText, noteRow, useSignedInApp } from './appSuite'

const SAMPLES = ['Welcome to Marrowleaf', 'Everything markdown can do here', 'How your notes are protected', 'Weeknight tomato soup']

describe('sample notes', () => {
  const app = useSignedInApp()

  it('a new account\'s first sync brings them, and a second device shows each once', async () => {
    const phrase = generatePhrase()
    const first = await app.signedInPage(phrase)
    await expect.poll(() => listText(first), { timeout: 60_000 }).toContain(SAMPLES[0])
    for (const title of SAMPLES) expect(await listText(first)).toContain(title)
    // Either the second device pulls them or it seeds the same ids itself: never twice.
    const second = await app.signedInPage(phrase)
    await expect.poll(() => listText(second), { timeout: 90_000 }).toContain(SAMPLES[0])
    for (const title of SAMPLES) await expect.poll(() => noteRow(second, title).count(), { timeout: 60_000 }).toBe(1)
  })
})
