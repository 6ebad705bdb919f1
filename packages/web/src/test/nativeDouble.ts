// A stand-in for the desktop host's page API (`window.__FW__`) for unit and
// browser tests: commands answered in memory, events, an in-memory file system
// and records of what the page asked for. The binding modules in src/native
// run unchanged on top of it.
//
// `installNativeDouble` must stay self-contained (no imports, no outside
// variables): browser tests hand its source text to the page
// (`page.addInitScript(installNativeDouble, options)`).

export interface NativeDoubleOptions {
  /** The calling window's label ("main" by default). */
  windowLabel?: string
  /** Files of the in-memory file system: path → text. */
  files?: Record<string, string>
  /** Fixed answers by full command name (JSON values). */
  answers?: Record<string, unknown>
  /** What `plugin:deep-link|get_current` answers. */
  deepLinks?: string[] | null
}

export interface NativeCall {
  cmd: string
  args: unknown
}

export type CommandHandler = (args: any, call: NativeCall) => unknown

export interface NativeDouble {
  calls: NativeCall[]
  files: Map<string, Uint8Array>
  /** Addresses handed to the opener. */
  opened: string[]
  /** Answers of the next open/save dialogs, in order (null = cancelled). */
  dialogAnswers: unknown[]
  /** Events the page emitted. */
  emitted: { event: string; payload: unknown; target?: string }[]
  window: { title: string; visible: boolean; maximized: boolean; minimized: boolean; fullscreen: boolean; zoom: number }
  /** Serves a command (overrides a built-in one). */
  handle(cmd: string, handler: CommandHandler): void
  /** Sends an event from the host to the page. */
  emitFromHost(event: string, payload?: unknown): void
  callsOf(cmd: string): NativeCall[]
}

declare global {
  interface Window {
    __FW_DOUBLE__?: NativeDouble
  }
}

export function installNativeDouble(options: NativeDoubleOptions = {}): NativeDouble {
  const label = options.windowLabel ?? 'main'
  const encoder = new TextEncoder()
  const calls: NativeCall[] = []
  const files = new Map<string, Uint8Array>()
  const dirs = new Set<string>(['/'])
  for (const [path, text] of Object.entries(options.files ?? {})) files.set(path, encoder.encode(text))
  const opened: string[] = []
  const dialogAnswers: unknown[] = []
  const emitted: { event: string; payload: unknown; target?: string }[] = []
  const win = { title: 'Marrowleaf', visible: true, maximized: false, minimized: false, fullscreen: false, zoom: 1 }
  const listeners = new Map<number, { event: string; handler: (e: unknown) => void }>()
  let nextId = 1
  const handlers = new Map<string, CommandHandler>()

  const parentOf = (p: string) => p.replace(/\/[^/]*$/, '') || '/'
  const norm = (p: string) => {
    const parts: string[] = []
    for (const s of String(p).replace(/^file:\/\//, '').split('/')) {
      if (!s || s === '.') continue
      if (s === '..') parts.pop()
      else parts.push(s)
    }
    return '/' + parts.join('/')
  }
  const pathArg = (args: any, key = 'path') => {
    if (!args || typeof args[key] !== 'string') throw `command missing required key ${key}`
    return norm(args[key])
  }
  const fromBase64 = (data: unknown): Uint8Array => {
    if (Array.isArray(data)) return Uint8Array.from(data as number[])
    const bin = atob(String(data))
    const out = new Uint8Array(bin.length)
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i)
    return out
  }
  const info = (path: string) => {
    const file = files.get(path)
    const isDir = !file && (dirs.has(path) || [...files.keys()].some((f) => f.startsWith(path + '/')))
    if (!file && !isDir) throw `failed to get metadata of path ${path}: No such file or directory (os error 2)`
    return {
      isFile: !!file, isDirectory: isDir, isSymlink: false, size: file?.length ?? 0,
      mtime: null, atime: null, birthtime: null, readonly: false, mode: isDir ? 0o40755 : 0o100644,
    }
  }
  const openableUrl = (url: string) => /^(https?:\/\/|mailto:|tel:)/i.test(url) || (label === 'main' && /^sms:/i.test(url))

  const deliver = (event: string, payload: unknown) => {
    for (const [id, l] of [...listeners]) if (l.event === event) l.handler({ event, payload, id })
  }

  const builtins: Record<string, CommandHandler> = {
    'plugin:app|version': () => '0.726.9',
    'plugin:app|name': () => 'Marrowleaf',
    'plugin:app|identifier': () => 'app.marrowleaf.desktop',
    'plugin:app|framework_version': () => '1.0.0',
    'plugin:window|get_all_windows': () => [label],
    'plugin:window|set_title': (a) => void (win.title = String(a?.value ?? '')),
    'plugin:window|title': () => win.title,
    'plugin:window|show': () => void (win.visible = true),
    'plugin:window|hide': () => void (win.visible = false),
    'plugin:window|is_visible': () => win.visible,
    'plugin:window|maximize': () => void (win.maximized = true),
    'plugin:window|unmaximize': () => void (win.maximized = false),
    'plugin:window|toggle_maximize': () => void (win.maximized = !win.maximized),
    'plugin:window|is_maximized': () => win.maximized,
    'plugin:window|minimize': () => void (win.minimized = true),
    'plugin:window|unminimize': () => void (win.minimized = false),
    'plugin:window|is_minimized': () => win.minimized,
    'plugin:window|set_fullscreen': (a) => void (win.fullscreen = !!a?.value),
    'plugin:window|is_fullscreen': () => win.fullscreen,
    'plugin:window|is_focused': () => true,
    'plugin:window|theme': () => 'light',
    'plugin:window|scale_factor': () => 1,
    'plugin:webview|set_webview_zoom': (a) => void (win.zoom = Number(a?.value)),
    'plugin:opener|open_url': (a) => {
      const url = String(a?.url ?? '')
      if (!openableUrl(url)) throw `Not allowed to open url ${url}`
      opened.push(url)
      return null
    },
    'plugin:opener|reveal_item_in_dir': () => null,
    'plugin:deep-link|get_current': () => options.deepLinks ?? null,
    'plugin:dialog|open': () => (dialogAnswers.length ? dialogAnswers.shift() : null),
    'plugin:dialog|save': () => (dialogAnswers.length ? dialogAnswers.shift() : null),
    'plugin:process|exit': () => null,
    'plugin:process|restart': () => null,
    'plugin:fs|read_file': (a) => {
      const path = pathArg(a)
      const file = files.get(path)
      if (!file) throw `failed to open file at path ${path}: No such file or directory (os error 2)`
      return file.slice().buffer
    },
    'plugin:fs|write_file': (a) => {
      const path = pathArg(a)
      const data = fromBase64(a.data)
      const old = a.options?.append ? files.get(path) : undefined
      files.set(path, old ? new Uint8Array([...old, ...data]) : data)
      return null
    },
    'plugin:fs|write_text_file': (a) => {
      files.set(pathArg(a), encoder.encode(String(a.data)))
      return null
    },
    'plugin:fs|exists': (a) => {
      const path = pathArg(a)
      return files.has(path) || dirs.has(path)
    },
    'plugin:fs|stat': (a) => info(pathArg(a)),
    'plugin:fs|lstat': (a) => info(pathArg(a)),
    'plugin:fs|read_dir': (a) => {
      const path = pathArg(a)
      const names = new Map<string, boolean>()
      const prefix = path === '/' ? '/' : path + '/'
      for (const p of [...files.keys(), ...dirs]) {
        if (!p.startsWith(prefix) || p === path) continue
        const rest = p.slice(prefix.length).split('/')
        names.set(rest[0], rest.length > 1 || dirs.has(prefix + rest[0]))
      }
      return [...names].map(([name, isDirectory]) => ({ name, isDirectory, isFile: !isDirectory, isSymlink: false }))
    },
    'plugin:fs|mkdir': (a) => {
      const path = pathArg(a)
      if (!a.options?.recursive && !dirs.has(parentOf(path))) throw `failed to create directory at path ${path}: No such file or directory (os error 2)`
      for (let p = path; p !== '/'; p = parentOf(p)) dirs.add(p)
      return null
    },
    'plugin:fs|rename': (a) => {
      const from = pathArg(a, 'oldPath')
      const to = pathArg(a, 'newPath')
      const file = files.get(from)
      if (!file) throw `failed to rename ${from}: No such file or directory (os error 2)`
      files.delete(from)
      files.set(to, file)
      return null
    },
  }

  const call = async (cmd: string, args?: unknown): Promise<unknown> => {
    const entry = { cmd, args: args instanceof ArrayBuffer || ArrayBuffer.isView(args) ? new Uint8Array(args as ArrayBuffer) : args }
    calls.push(entry)
    await Promise.resolve() // answers always arrive asynchronously, as from the host
    const handler = handlers.get(cmd) ?? builtins[cmd]
    if (handler) {
      try {
        return await handler(entry.args ?? {}, entry)
      } catch (e) {
        throw typeof e === 'string' ? e : e instanceof Error ? e.message : String(e)
      }
    }
    if (options.answers && cmd in options.answers) return options.answers[cmd]
    throw `Command ${cmd} not found`
  }

  const listen = async (event: string, handler: (e: unknown) => void) => {
    const id = nextId++
    listeners.set(id, { event, handler })
    return () => void listeners.delete(id)
  }

  const windowApi: Record<string, unknown> = { label }
  const methods: Record<string, string> = {
    close: 'close', destroy: 'destroy', show: 'show', hide: 'hide', setFocus: 'set_focus', minimize: 'minimize',
    unminimize: 'unminimize', maximize: 'maximize', unmaximize: 'unmaximize', toggleMaximize: 'toggle_maximize',
    center: 'center', startDragging: 'start_dragging', isFocused: 'is_focused', isVisible: 'is_visible',
    isMinimized: 'is_minimized', isMaximized: 'is_maximized', isFullscreen: 'is_fullscreen', isResizable: 'is_resizable',
    isDecorated: 'is_decorated', title: 'title', innerSize: 'inner_size', outerSize: 'outer_size',
    innerPosition: 'inner_position', outerPosition: 'outer_position', scaleFactor: 'scale_factor', theme: 'theme',
  }
  for (const [name, command] of Object.entries(methods)) windowApi[name] = () => call(`plugin:window|${command}`)
  windowApi.setTitle = (value: string) => call('plugin:window|set_title', { value })
  windowApi.setSize = (value: unknown) => call('plugin:window|set_size', { value })
  windowApi.setPosition = (value: unknown) => call('plugin:window|set_position', { value })
  windowApi.setFullscreen = (value: boolean) => call('plugin:window|set_fullscreen', { value })

  const api = {
    invoke: call,
    listen,
    once: async (event: string, handler: (e: unknown) => void) => {
      const off = await listen(event, (e) => {
        off()
        handler(e)
      })
      return off
    },
    emit: async (event: string, payload?: unknown) => {
      await call('plugin:event|emit', { event, payload })
      emitted.push({ event, payload })
      deliver(event, payload)
    },
    emitTo: async (target: string, event: string, payload?: unknown) => {
      await call('plugin:event|emit_to', { target, event, payload })
      emitted.push({ event, payload, target })
      if (target === label) deliver(event, payload)
    },
    convertFileSrc: (path: string, protocol = 'asset') => `${protocol}://localhost/${encodeURIComponent(path)}`,
    metadata: { windowLabel: label, webviewLabel: label },
    window: windowApi,
    webview: { label, setZoom: (value: number) => call('plugin:webview|set_webview_zoom', { value }) },
    app: {
      getName: () => call('plugin:app|name'),
      getVersion: () => call('plugin:app|version'),
      getIdentifier: () => call('plugin:app|identifier'),
      getFrameworkVersion: () => call('plugin:app|framework_version'),
    },
  }
  builtins['plugin:event|emit'] = () => null
  builtins['plugin:event|emit_to'] = () => null

  const double: NativeDouble = {
    calls, files, opened, dialogAnswers, emitted, window: win,
    handle: (cmd, handler) => void handlers.set(cmd, handler),
    emitFromHost: (event, payload) => deliver(event, payload),
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
  }
  const g = globalThis as unknown as { __FW__?: unknown; __FW_DOUBLE__?: NativeDouble }
  g.__FW__ = Object.freeze(api)
  g.__FW_DOUBLE__ = double
  return double
}

/** Removes the double again (unit tests). */
export function uninstallNativeDouble(): void {
  const g = globalThis as unknown as { __FW__?: unknown; __FW_DOUBLE__?: unknown }
  delete g.__FW__
  delete g.__FW_DOUBLE__
}
