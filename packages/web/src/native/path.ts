// Paths of the host (POSIX), and the application's folders. String operations
// run in the page; the folders are resolved by the host's path plugin.
import { invoke } from './core'
import { BaseDirectory } from './fs'

export { BaseDirectory } from './fs'

export const sep = '/'

export function isAbsolute(path: string): boolean {
  return path.startsWith('/')
}

/** Removes "." and ".." and doubled separators; keeps a leading "/". */
export function normalize(path: string): string {
  const abs = isAbsolute(path)
  const parts: string[] = []
  for (const s of path.split('/')) {
    if (!s || s === '.') continue
    if (s === '..') {
      if (parts.length && parts[parts.length - 1] !== '..') parts.pop()
      else if (!abs) parts.push('..')
    } else parts.push(s)
  }
  const body = parts.join('/')
  return abs ? `/${body}` : body || '.'
}

export function join(...paths: string[]): string {
  return normalize(paths.filter(Boolean).join('/'))
}

export function dirname(path: string): string {
  const n = normalize(path)
  const i = n.lastIndexOf('/')
  if (i < 0) return '.'
  return i === 0 ? '/' : n.slice(0, i)
}

export function basename(path: string, ext?: string): string {
  const name = normalize(path).split('/').pop() ?? ''
  return ext && name.endsWith(ext) && name !== ext ? name.slice(0, -ext.length) : name
}

/** The extension without its dot ("md"), or "". */
export function extname(path: string): string {
  const name = basename(path)
  const i = name.lastIndexOf('.')
  return i > 0 ? name.slice(i + 1) : ''
}

/** One of the application's or user's folders, as the host resolves it. */
export function resolveDirectory(directory: BaseDirectory): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory })
}

export const homeDir = () => resolveDirectory(BaseDirectory.Home)
export const appDataDir = () => resolveDirectory(BaseDirectory.AppData)
export const appConfigDir = () => resolveDirectory(BaseDirectory.AppConfig)
export const appCacheDir = () => resolveDirectory(BaseDirectory.AppCache)
export const appLocalDataDir = () => resolveDirectory(BaseDirectory.AppLocalData)
export const tempDir = () => resolveDirectory(BaseDirectory.Temp)
