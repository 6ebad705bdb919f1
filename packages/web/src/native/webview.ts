// The calling window's webview.
import { fw } from './bridge'

export function webviewLabel(): string {
  return fw().webview.label
}

/** The page zoom factor (1 = 100 %). */
export function setWebviewZoom(factor: number): Promise<void> {
  return fw().webview.setZoom(factor)
}
