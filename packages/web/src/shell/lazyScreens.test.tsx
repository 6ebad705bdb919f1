// @vitest-environment jsdom
import { act, render, screen } from '@testing-library/react'
import { Component, type ReactNode } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { lazyModal, lazyPanel, rememberLoad } from './lazyScreens'

const Screen = ({ label }: { label: string; onClose?: () => void }) => <p>{label}</p>
const chunkError = () => Promise.reject(new TypeError('Failed to fetch dynamically imported module: /assets/x.js'))

class Catch extends Component<{ children: ReactNode }, { error: string | null }> {
  state = { error: null as string | null }
  static getDerivedStateFromError(e: Error) {
    return { error: e.message }
  }
  render() {
    return this.state.error ? <p>caught: {this.state.error}</p> : this.props.children
  }
}

describe('lazy screens', () => {
  // React reports every error a boundary catches on the console.
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => vi.restoreAllMocks())

  it('render nothing after a failed module load and load afresh on the next render', async () => {
    const loader = vi.fn<() => Promise<{ default: typeof Screen }>>()
    loader.mockImplementationOnce(chunkError).mockResolvedValue({ default: Screen })
    const Panel = lazyPanel(loader)
    const view = render(<Panel label="first" />)
    await act(async () => {})
    expect(view.container.textContent).toBe('')
    view.rerender(<Panel label="second" />)
    await act(async () => {})
    expect(screen.getByText('second')).toBeTruthy()
    expect(loader).toHaveBeenCalledTimes(2)
  })

  // React reveals a suspended boundary's content no sooner than 300 ms after its fallback showed.
  it('render a screen whose module already arrived in the first commit, without its fallback', async () => {
    const loader = rememberLoad(async () => ({ default: Screen }))
    const Waiting = lazyPanel(loader, <p>waiting</p>)
    const early = render(<Waiting label="not yet" />)
    expect(early.container.textContent).toBe('waiting')
    await act(async () => {})
    expect(early.container.textContent).toBe('not yet')
    early.unmount()

    const Ready = lazyPanel(loader, <p>waiting</p>)
    const view = render(<Ready label="at once" />)
    expect(view.container.textContent).toBe('at once')
  })

  it('remember only a module that arrived: a failed load is tried afresh', async () => {
    const load = vi.fn<() => Promise<{ default: typeof Screen }>>()
    load.mockImplementationOnce(chunkError).mockResolvedValue({ default: Screen })
    const loader = rememberLoad(load)
    await expect(loader()).rejects.toThrow(/dynamically imported module/)
    const Panel = lazyPanel(loader, <p>waiting</p>)
    const view = render(<Panel label="second try" />)
    expect(view.container.textContent).toBe('waiting')
    await act(async () => {})
    expect(view.container.textContent).toBe('second try')
    expect(load).toHaveBeenCalledTimes(2)
  })

  it('close a modal whose module failed to load', async () => {
    const onClose = vi.fn()
    const Modal = lazyModal(() => chunkError() as Promise<{ default: typeof Screen }>)
    render(<Modal label="m" onClose={onClose} />)
    await act(async () => {})
    expect(onClose).toHaveBeenCalledOnce()
  })

  it('pass other errors on to the next boundary', async () => {
    const Broken = () => {
      throw new Error('drawing failed')
    }
    const Panel = lazyPanel(async () => ({ default: Broken }))
    render(
      <Catch>
        <Panel />
      </Catch>,
    )
    await act(async () => {})
    expect(screen.getByText('caught: drawing failed')).toBeTruthy()
  })
})
