// @vitest-environment jsdom
import { generatePhrase } from '@marrowleaf/crypto'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import { PHRASE_FILE_NAME, phraseFileText, saveUserFile } from './phraseFile'

const texts = { title: 'Marrowleaf recovery phrase', oneLine: 'All 12 words on one line:', footer: 'Keep it safe.' }

describe('phraseFileText', () => {
  it('holds the title, the numbered words, the phrase on one line and the footer in 20 lines', () => {
    const phrase = generatePhrase()
    const words = phrase.split(' ')
    const lines = phraseFileText(phrase, texts).split('\n')
    expect(lines).toHaveLength(20)
    expect(lines).toEqual([
      'Marrowleaf recovery phrase',
      '',
      ...words.map((w, i) => `${i + 1}. ${w}`),
      '',
      'All 12 words on one line:',
      phrase,
      '',
      'Keep it safe.',
      '',
    ])
  })

  it.each([
    ['extra spaces', (p: string) => `  ${p.split(' ').join('   ')} `],
    ['a line break', (p: string) => p.replace(' ', '\n')],
  ])('writes single spaces from %s', (_what, spoil) => {
    const phrase = generatePhrase()
    const lines = phraseFileText(spoil(phrase), texts).split('\n')
    expect(lines[2]).toBe(`1. ${phrase.split(' ')[0]}`)
    expect(lines[16]).toBe(phrase)
  })
})

describe('saving on the desktop', () => {
  afterEach(() => {
    uninstallNativeDouble()
    vi.restoreAllMocks()
  })

  const bytes = new TextEncoder().encode('the file')

  it('writes the chosen path through the native dialog and file writer', async () => {
    const double = installNativeDouble()
    double.dialogAnswers.push('/home/me/Documents/phrase.txt')
    expect(await saveUserFile(PHRASE_FILE_NAME, bytes, 'text/plain')).toBe('saved')
    expect(new TextDecoder().decode(double.files.get('/home/me/Documents/phrase.txt'))).toBe('the file')
    expect(double.callsOf('plugin:dialog|save')[0].args).toMatchObject({ options: { defaultPath: PHRASE_FILE_NAME } })
  })

  it('answers a cancelled dialog without writing anything', async () => {
    const double = installNativeDouble()
    double.dialogAnswers.push(null)
    expect(await saveUserFile(PHRASE_FILE_NAME, bytes, 'text/plain')).toBe('cancelled')
    expect(double.callsOf('plugin:fs|write_file')).toHaveLength(0)
  })

  it('fails when the write fails', async () => {
    const double = installNativeDouble()
    double.dialogAnswers.push('/home/me/phrase.txt')
    double.handle('plugin:fs|write_file', () => {
      throw 'failed to write: No space left on device (os error 28)'
    })
    await expect(saveUserFile(PHRASE_FILE_NAME, bytes, 'text/plain')).rejects.toThrow('No space left')
  })
})
