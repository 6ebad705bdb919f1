// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest'
import { onTaskCheckClick, refuseStrayFileDrops, setTaskCheckHandler } from './pageHooks'

const burst = vi.hoisted(() => vi.fn(() => true))
vi.mock('./ui/confetti', () => ({ burstConfetti: burst }))

function fileDrag(type: 'dragover' | 'drop', types = ['Files']) {
  const e = new Event(type, { bubbles: true, cancelable: true }) as DragEvent
  Object.defineProperty(e, 'dataTransfer', { value: { types, dropEffect: 'copy' } })
  return e
}

describe('stray file drops', () => {
  refuseStrayFileDrops()

  it('refuses a file dropped where no screen takes it', () => {
    const over = fileDrag('dragover')
    document.body.dispatchEvent(over)
    expect(over.defaultPrevented).toBe(true)
    expect(over.dataTransfer!.dropEffect).toBe('none')
    const drop = fileDrag('drop')
    document.body.dispatchEvent(drop)
    expect(drop.defaultPrevented).toBe(true)
  })

  it('leaves drops a screen handles, and drags without files', () => {
    const area = document.createElement('div')
    document.body.appendChild(area)
    const seen = vi.fn((e: Event) => e.preventDefault())
    area.addEventListener('drop', seen)
    const over = fileDrag('dragover')
    area.addEventListener('dragover', (e) => e.preventDefault())
    area.dispatchEvent(over)
    expect(over.dataTransfer!.dropEffect).toBe('copy')
    area.dispatchEvent(fileDrag('drop'))
    expect(seen).toHaveBeenCalledOnce()
    const text = fileDrag('dragover', ['text/plain'])
    document.body.dispatchEvent(text)
    expect(text.defaultPrevented).toBe(false)
  })
})

describe('task-check confetti', () => {
  const box = (html: string) => {
    document.body.innerHTML = html
    return document.querySelector('input')!
  }
  const clickOn = async (input: HTMLInputElement) => {
    burst.mockClear()
    onTaskCheckClick({ target: input } as unknown as Event)
    await vi.dynamicImportSettled()
  }

  it.each([
    ['a checked task box', '<input type="checkbox" class="ml-task-checkbox" checked>', true],
    ['an unchecked task box', '<input type="checkbox" class="ml-task-checkbox">', false],
    ['another check box', '<input type="checkbox" checked>', false],
    ['a disabled task box', '<input type="checkbox" class="ml-task-checkbox" checked disabled>', false],
    ['a box in a read-only editor', '<div class="ProseMirror" contenteditable="false"><input type="checkbox" class="ml-task-checkbox" checked></div>', false],
  ])('%s', async (_case, html, bursts) => {
    setTaskCheckHandler(true)
    await clickOn(box(html))
    expect(burst).toHaveBeenCalledTimes(bursts ? 1 : 0)
  })

  it('stays quiet while switched off', async () => {
    setTaskCheckHandler(false)
    await clickOn(box('<input type="checkbox" class="ml-task-checkbox" checked>'))
    expect(burst).not.toHaveBeenCalled()
  })
})
