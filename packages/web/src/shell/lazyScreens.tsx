// Lazily loaded screens. A screen whose module fails to load (a stale build, a
// lost connection) renders nothing and is tried afresh on its next render; a
// modal is closed as well. Other errors go on to the next boundary.
import { Component, type ComponentType, type ReactNode, Suspense, lazy } from 'react'
import { isChunkLoadError, runTracked } from '@/lib/chunkLoad'

type Loader<P> = () => Promise<{ default: ComponentType<P> }>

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
  const fresh = () => lazy(() => runTracked(loader))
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
