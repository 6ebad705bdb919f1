// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest'
import { refuseStrayFileDrops } from './pageHooks'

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
