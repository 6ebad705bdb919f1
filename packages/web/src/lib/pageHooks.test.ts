// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest'
import { refuseStrayFileDrops, restorePressesAfterDrags } from './pageHooks'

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

describe('presses after a drag', () => {
  const pressesSeen: PointerEvent[] = []
  // jsdom's events are all untrusted: the test marks the ones it sends as the browser's.
  const native = new WeakSet<Event>()
  restorePressesAfterDrags((e) => native.has(e))
  window.addEventListener('pointerdown', (e) => pressesSeen.push(e))
  const send = (e: Event) => {
    native.add(e)
    document.body.dispatchEvent(e)
  }
  const pointer = (type: string, init: PointerEventInit = {}) =>
    new PointerEvent(type, { bubbles: true, pointerType: 'mouse', pointerId: 7, ...init })
  const mouse = (init: MouseEventInit = {}) => new MouseEvent('mousedown', { bubbles: true, clientX: 30, clientY: 40, buttons: 1, ...init })

  it.each([
    ['a press with its pointerdown gets none more', () => [pointer('pointerdown'), mouse(), pointer('pointerup')], 1],
    ['a press without one (after a drag) gets one', () => [pointer('pointermove'), mouse()], 1],
    ['a touch tap (mousedown after its pointerup) gets none', () => [pointer('pointerdown', { pointerType: 'touch' }), pointer('pointerup', { pointerType: 'touch' }), mouse()], 1],
    ['two presses after a drag get one each', () => [mouse(), pointer('pointerup'), mouse()], 2],
  ] as const)('%s', (_name, events, pointerDowns) => {
    pressesSeen.length = 0
    for (const e of events()) send(e)
    expect(pressesSeen).toHaveLength(pointerDowns)
  })

  it('the pointerdown it adds carries the press and the id the moves carry', () => {
    pressesSeen.length = 0
    send(pointer('pointermove', { pointerId: 9 }))
    send(mouse({ clientX: 12, clientY: 34, shiftKey: true, button: 0, buttons: 1 }))
    expect(pressesSeen).toHaveLength(1)
    expect(pressesSeen[0]).toMatchObject({ pointerId: 9, pointerType: 'mouse', clientX: 12, clientY: 34, shiftKey: true, buttons: 1, bubbles: true })
  })
})
