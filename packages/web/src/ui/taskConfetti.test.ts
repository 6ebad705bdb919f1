// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest'
import { isConfettiCheck, setTaskCheckHandler } from './taskConfetti'

afterEach(() => {
  document.body.innerHTML = ''
  setTaskCheckHandler(true)
})

describe('task confetti', () => {
  const box = (html: string) => {
    document.body.innerHTML = html
    return document.querySelector('input')!
  }
  it.each([
    ['a checked task box', '<input type="checkbox" class="ml-task-checkbox" checked>', true],
    ['an unchecked one', '<input type="checkbox" class="ml-task-checkbox">', false],
    ['a disabled one', '<input type="checkbox" class="ml-task-checkbox" checked disabled>', false],
    ['another check box', '<input type="checkbox" checked>', false],
    ['one in a read-only editor', '<div class="ProseMirror" contenteditable="false"><input type="checkbox" class="ml-task-checkbox" checked></div>', false],
    ['one in an editable editor', '<div class="ProseMirror" contenteditable="true"><input type="checkbox" class="ml-task-checkbox" checked></div>', true],
  ])('%s: %s', (_, html, expected) => {
    expect(isConfettiCheck(box(html))).toBe(expected)
  })

  it('follows the setting', () => {
    const input = box('<input type="checkbox" class="ml-task-checkbox" checked>')
    setTaskCheckHandler(false)
    expect(isConfettiCheck(input)).toBe(false)
  })
})
