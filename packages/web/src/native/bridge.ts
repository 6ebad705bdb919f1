// The desktop host injects `window.__FW__` into every page it serves. Its
// presence is how the page knows it runs in the desktop application. The
// modules beside this one wrap it, one per concern: core (commands), event,
// window, webview, app, path, and one per plugin (opener, deepLink, dialog, fs,
// process, notification). Import them on demand behind the probe, so the web
// build never loads them:
//
//   if (isDesktop()) {
//     const { openUrl } = await import('@/native/opener')
//     await openUrl(url)
//   }
//
// Tests replace the host with src/test/nativeDouble.ts.

export interface FwEvent<T = unknown> {
  event: string
  payload: T
  id: number
}

export type Unlisten = () => void

export interface FwSize {
  width: number
  height: number
}
export interface FwPosition {
  x: number
  y: number
}

export interface FwWindow {
  label: string
  close(): Promise<void>
  destroy(): Promise<void>
  show(): Promise<void>
  hide(): Promise<void>
  setFocus(): Promise<void>
  minimize(): Promise<void>
  unminimize(): Promise<void>
  maximize(): Promise<void>
  unmaximize(): Promise<void>
  toggleMaximize(): Promise<void>
  center(): Promise<void>
  startDragging(): Promise<void>
  setTitle(title: string): Promise<void>
  setSize(size: FwSize): Promise<void>
  setPosition(position: FwPosition): Promise<void>
  setFullscreen(on: boolean): Promise<void>
  isFocused(): Promise<boolean>
  isVisible(): Promise<boolean>
  isMinimized(): Promise<boolean>
  isMaximized(): Promise<boolean>
  isFullscreen(): Promise<boolean>
  isResizable(): Promise<boolean>
  isDecorated(): Promise<boolean>
  title(): Promise<string>
  innerSize(): Promise<FwSize>
  outerSize(): Promise<FwSize>
  innerPosition(): Promise<FwPosition>
  outerPosition(): Promise<FwPosition>
  scaleFactor(): Promise<number>
  theme(): Promise<'light' | 'dark' | null>
}

export interface FwGlobal {
  invoke<T = unknown>(cmd: string, args?: object | Uint8Array | ArrayBuffer): Promise<T>
  listen<T = unknown>(event: string, handler: (e: FwEvent<T>) => void, options?: { target?: string }): Promise<Unlisten>
  once<T = unknown>(event: string, handler: (e: FwEvent<T>) => void): Promise<Unlisten>
  emit(event: string, payload?: unknown): Promise<void>
  emitTo(target: string, event: string, payload?: unknown): Promise<void>
  convertFileSrc(path: string, protocol?: string): string
  metadata: { windowLabel: string; webviewLabel: string }
  window: FwWindow
  webview: { label: string; setZoom(factor: number): Promise<void> }
  app: {
    getName(): Promise<string>
    getVersion(): Promise<string>
    getIdentifier(): Promise<string>
    getFrameworkVersion(): Promise<string>
  }
}

declare global {
  interface Window {
    __FW__?: FwGlobal
  }
}

/** True inside the desktop application (the host's page script is present). */
export function isDesktop(): boolean {
  return typeof window !== 'undefined' && window.__FW__ !== undefined
}

/** The host's page API; throws outside the desktop application. */
export function fw(): FwGlobal {
  const api = typeof window === 'undefined' ? undefined : window.__FW__
  if (!api) throw new Error('[native] not running in the desktop application')
  return api
}
