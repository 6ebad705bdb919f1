// The file-system plugin: scoped access to the user's files. Paths outside the
// window's scope are rejected with "forbidden path: <path>".
import { invoke } from './core'

/** Base folders a relative path can be resolved against. */
export enum BaseDirectory {
  Cache = 2,
  Config = 3,
  Data = 4,
  LocalData = 5,
  Temp = 12,
  AppConfig = 13,
  AppData = 14,
  AppLocalData = 15,
  AppCache = 16,
  AppLog = 17,
  Home = 21,
}

export interface PathOptions {
  baseDir?: BaseDirectory
}

export interface WriteFileOptions extends PathOptions {
  append?: boolean
  create?: boolean
  createNew?: boolean
  mode?: number
}

export interface FileInfo {
  isFile: boolean
  isDirectory: boolean
  isSymlink: boolean
  size: number
  mtime: string | null
  atime: string | null
  birthtime: string | null
  readonly: boolean
  mode: number
  [key: string]: unknown
}

export interface DirEntry {
  name: string
  isDirectory: boolean
  isFile: boolean
  isSymlink: boolean
}

/** Standard Base64 of bytes (the host reads it as the `data` argument). */
export function toBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(binary)
}

const cmd = (name: string) => `plugin:fs|${name}`

export async function readFile(path: string, options: PathOptions = {}): Promise<Uint8Array> {
  const buffer = await invoke<ArrayBuffer>(cmd('read_file'), { path, options })
  return new Uint8Array(buffer)
}

export async function readTextFile(path: string, options: PathOptions = {}): Promise<string> {
  return new TextDecoder().decode(await readFile(path, options))
}

export function writeFile(path: string, data: Uint8Array, options: WriteFileOptions = {}): Promise<void> {
  return invoke(cmd('write_file'), { path, data: toBase64(data), options })
}

export function writeTextFile(path: string, data: string, options: WriteFileOptions = {}): Promise<void> {
  return invoke(cmd('write_text_file'), { path, data, options })
}

export function stat(path: string, options: PathOptions = {}): Promise<FileInfo> {
  return invoke<FileInfo>(cmd('stat'), { path, options })
}

export function lstat(path: string, options: PathOptions = {}): Promise<FileInfo> {
  return invoke<FileInfo>(cmd('lstat'), { path, options })
}

export function readDir(path: string, options: PathOptions = {}): Promise<DirEntry[]> {
  return invoke<DirEntry[]>(cmd('read_dir'), { path, options })
}

export function exists(path: string, options: PathOptions = {}): Promise<boolean> {
  return invoke<boolean>(cmd('exists'), { path, options })
}

export function mkdir(path: string, options: PathOptions & { recursive?: boolean; mode?: number } = {}): Promise<void> {
  return invoke(cmd('mkdir'), { path, options })
}

export function rename(
  oldPath: string,
  newPath: string,
  options: { oldPathBaseDir?: BaseDirectory; newPathBaseDir?: BaseDirectory } = {},
): Promise<void> {
  return invoke(cmd('rename'), { oldPath, newPath, options })
}

export interface OpenOptions extends PathOptions {
  read?: boolean
  write?: boolean
  append?: boolean
  truncate?: boolean
  create?: boolean
  createNew?: boolean
  mode?: number
}

/** An open file for writing in pieces (large exports). Close it when done. */
export class FileHandle {
  constructor(readonly rid: number) {}

  async write(data: Uint8Array): Promise<number> {
    return invoke<number>(cmd('write'), { rid: this.rid, data: toBase64(data) })
  }

  close(): Promise<void> {
    return invoke('plugin:resources|close', { rid: this.rid })
  }
}

export async function open(path: string, options: OpenOptions = {}): Promise<FileHandle> {
  return new FileHandle(await invoke<number>(cmd('open'), { path, options }))
}
