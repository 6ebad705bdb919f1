// Lazily loaded screens. A screen whose module fails to load (a stale build, a
// lost connection) renders nothing and is tried afresh on its next render; a
// modal is closed as well. Other errors go on to the next boundary. A screen whose
// module already arrived (`rememberLoad`) renders at once, without suspending: React
// holds back what a suspended boundary reveals until 300 ms after its fallback showed.
import { Component, type ComponentType, type ReactNode, Suspense, lazy } from 'react'
import { isChunkLoadError, runTracked } from '@/lib/chunkLoad'

type Loader<P> = () => Promise<{ default: ComponentType<P> }>

const loadedModules = new WeakMap<() => Promise<unknown>, unknown>()

/** The loader, remembering its module once it arrived (a failed load is tried afresh next time). */
export function rememberLoad<M>(loader: () => Promise<M>): () => Promise<M> {
  const remembering = async () => {
    const module = await loader()
    loadedModules.set(remembering, module)
    return module
  }
  return remembering
}

/** The module of a remembering loader that arrived, as a thenable that answers at once. */
function arrived<M>(loader: () => Promise<M>): PromiseLike<M> | null {
  if (!loadedModules.has(loader)) return null
  const module = loadedModules.get(loader) as M
  return { then: (ok) => Promise.resolve(ok ? ok(module) : module) } as PromiseLike<M>
}

interface BoundaryProps {
  onChunkError(): void
  children: ReactNode
}

class ChunkBoundary extends Component<BoundaryProps, { failed: boolean }> {
  state = { failed: false }

  static getDerivedStateFromError(error: unknown) {
    if (!isChunkLoadError(error)) throw error
    return { failed: true }
  }

  componentDidCatch(error: unknown) {
    if (isChunkLoadError(error)) this.props.onChunkError()
  }

  render() {
    return this.state.failed ? null : this.props.children
  }
}

function makeLazy<P extends object>(
  loader: Loader<P>,
  closeOf: ((props: P) => (() => void) | undefined) | null,
  fallback: ReactNode,
): ComponentType<P> {
  // React's lazy takes a module handed over synchronously without suspending.
  const fresh = () => lazy(() => (arrived(loader) as Promise<{ default: ComponentType<P> }> | null) ?? runTracked(loader))
  let Screen = fresh()
  let attempt = 0
  function LazyScreen(props: P) {
    const Current = Screen as ComponentType<P>
    const onChunkError = () => {
      // The failed boundary shows nothing; the next render mounts a new one
      // (another key) around a lazy component that imports again.
      Screen = fresh()
      attempt++
      closeOf?.(props)?.()
    }
    return (
      <ChunkBoundary key={attempt} onChunkError={onChunkError}>
        <Suspense fallback={fallback}>
          <Current {...props} />
        </Suspense>
      </ChunkBoundary>
    )
  }
  return LazyScreen
}

/** A lazily loaded dialog; a failed load also calls its `onClose`. */
export function lazyModal<P extends { onClose?: () => void }>(loader: Loader<P>, fallback: ReactNode = null) {
  return makeLazy(loader, (p) => p.onClose, fallback)
}

/** A lazily loaded panel or screen. */
export function lazyPanel<P extends object>(loader: Loader<P>, fallback: ReactNode = null) {
  return makeLazy(loader, null, fallback)
}
