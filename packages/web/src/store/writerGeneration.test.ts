// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest'
import {
  SEALED_WRITER_ACTIVE, WRITER_GEN_CHANNEL, WRITER_GEN_RELOADED, joinWriterGeneration, listenForSealedWriters,
} from './writerGeneration'

const settle = () => new Promise((r) => setTimeout(r, 20))
function announce() {
  const c = new BroadcastChannel(WRITER_GEN_CHANNEL)
  c.postMessage(SEALED_WRITER_ACTIVE)
  c.close()
}

describe('the writer generation', () => {
  beforeEach(() => sessionStorage.clear())

  it('switches sealing on before announcing itself', async () => {
    const order: string[] = []
    const heard = new BroadcastChannel(WRITER_GEN_CHANNEL)
    heard.onmessage = (e) => order.push(`heard ${e.data}`)
    joinWriterGeneration({ seal: () => order.push('seal'), sealing: () => true, reload: vi.fn() })
    // A message between channels may take its time on a busy machine: wait for it, not for a while.
    await vi.waitFor(() => expect(order).toHaveLength(2))
    heard.close()
    expect(order).toEqual(['seal', `heard ${SEALED_WRITER_ACTIVE}`])
  })

  it('a page that does not seal reloads once per session when a sealing writer appears', async () => {
    const reload = vi.fn()
    listenForSealedWriters({ sealing: () => false, reload })
    announce()
    await vi.waitFor(() => expect(reload).toHaveBeenCalled())
    announce()
    await settle()
    expect(reload).toHaveBeenCalledOnce()
    expect(sessionStorage.getItem(WRITER_GEN_RELOADED)).toBe('1')
  })

  it('switches sealing on in a page without BroadcastChannel', () => {
    vi.stubGlobal('BroadcastChannel', undefined)
    try {
      const seal = vi.fn()
      joinWriterGeneration({ seal, sealing: () => true, reload: vi.fn() })
      expect(seal).toHaveBeenCalledOnce()
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it('a sealing page stays', async () => {
    const reload = vi.fn()
    joinWriterGeneration({ seal: () => {}, sealing: () => true, reload })
    announce()
    await settle()
    expect(reload).not.toHaveBeenCalled()
  })
})
