// Runs at document start in the application's own page (app_window_probe): signs in to the
// test's sync service as a device that keeps a phrase, as the front end's own browser tests
// do, makes three notes and three folders through the workspace with the X server's keyboard
// and pointer, then drives the workspace with them and reports what it showed.
(() => {
  if (window.top !== window || location.origin !== 'app://localhost') return
  const { serviceKey, syncOrigin } = window.appcheckGiven
  // A reload would run this script again: the second run only tells.
  const loads = Number(sessionStorage.getItem('appcheck-loads') || 0) + 1
  sessionStorage.setItem('appcheck-loads', String(loads))
  const kit = window.pointerKit('appcheck')
  const { errors, invoke, until, calibrate, moveTo, moveAlong, dragOver } = kit
  // The last pointer and key steps, kept across a load so that a second load can tell what came before it.
  const trail = (t) => sessionStorage.setItem('appcheck-trail', JSON.stringify([...JSON.parse(sessionStorage.getItem('appcheck-trail') || '[]'), t].slice(-16)))
  const pointer = (steps) => {
    trail(JSON.stringify(steps.filter((s) => s[0] !== 'move')))
    return kit.pointer(steps)
  }
  window.addEventListener('pagehide', () => trail(`pagehide ${document.activeElement?.outerHTML?.slice(0, 160)}`))
  const step = (t) => {
    sessionStorage.setItem('appcheck-steps', (sessionStorage.getItem('appcheck-steps') || '') + ' ' + t)
    invoke('step', { step: t }).catch(() => {})
  }
  const out = {}
  const report = (extra) =>
    invoke('report', { errors, loads, steps: sessionStorage.getItem('appcheck-steps'), screen: screen(), ...out, ...extra })

  // The page is served with the public key of the service the build was made for; the test's
  // service, at the same address, has a key of its own.
  const service = new URL(syncOrigin).origin
  const pageFetch = window.fetch.bind(window)
  window.fetch = (input, init) => {
    const request = new Request(input, init)
    const key = request.headers.get('apikey')
    if (new URL(request.url).origin === service && key) {
      request.headers.set('apikey', serviceKey)
      if (request.headers.get('authorization') === `Bearer ${key}`) request.headers.set('authorization', `Bearer ${serviceKey}`)
    }
    return pageFetch(request)
  }
  // A new account of a trusted device that keeps its phrase (a fresh service each run).
  if (loads === 1) {
    localStorage.setItem('marrowleaf.trusted', '1')
    localStorage.setItem('marrowleaf.phrase', 'odor state dentist exist orange dentist load cube crouch moral embark kitten')
  }

  const screen = () => document.querySelector('[data-screen]')?.getAttribute('data-screen') ?? null
  const $ = (selector) => document.querySelector(selector)
  const $$ = (selector) => [...document.querySelectorAll(selector)]
  const rect = (el) => el.getBoundingClientRect()
  const centre = (el) => [Math.round(rect(el).left + rect(el).width / 2), Math.round(rect(el).top + rect(el).height / 2)]
  const row = (title) => $(`[data-region] [data-item-id][role="option"][aria-label="${title}"]`)
  const listed = () => $$('[data-region] [data-item-id][role="option"]').map((r) => r.getAttribute('aria-label'))
  const openTitle = () => $('[data-testid="note-title"]')?.value ?? null
  const tabs = () => $$('[data-testid="tab-strip"] [role="tab"]').map((t) => t.getAttribute('aria-label'))
  const activeTab = () => $('[data-testid="tab-strip"] [role="tab"][aria-selected="true"]')?.getAttribute('aria-label') ?? null
  const folderRow = (name) => $(`[data-testid="sidebar-browse"] [data-folder-row][data-row-name="${name}"]`)
  const folderNames = () => $$('[data-testid="sidebar-browse"] [data-folder-row]').map((r) => r.dataset.rowName)
  const switcherOpen = () => Boolean($('[data-testid="quick-switcher"]'))
  let offset = null
  const seenKeys = []
  window.addEventListener('keydown', (e) => seenKeys.push(`${e.ctrlKey ? 'ctrl+' : ''}${e.key}`), true)

  // A press and release of `button` over `el` with the X pointer.
  async function click(el, button = 1) {
    await moveTo(centre(el), offset)
    await pointer([['click', button]])
  }
  const keys = (...names) => pointer(names.map((k) => ['key', k]))
  const type = (text) => pointer([['type', text]])
  // Types `text` over a field's whole content until the field holds it: a loaded page may
  // drop a key it takes while it re-renders. Resolves whether the field ended up holding it.
  async function typeInto(field, text) {
    for (let i = 0; i < 3 && field.isConnected; i++) {
      if (document.activeElement !== field) {
        await click(field)
        // Keys typed anywhere else would land in whatever holds the focus.
        if (!(await until(() => document.activeElement === field, 5000))) continue
      }
      await keys('ctrl+a')
      await type(text)
      if (await until(() => field.value === text, 5000)) return true
    }
    return false
  }

  // Ctrl+N, then the title typed into the new note's title field. A loaded page may take a
  // key before it is ready for it (the first Ctrl+N, a first letter while the new note's
  // own title lands): each step is tried again until the page shows it.
  async function newNote(title) {
    const before = listed().length
    let field = null
    for (let i = 0; i < 3 && !field; i++) {
      await keys('ctrl+n')
      field = await until(() => listed().length > before && $('[data-testid="note-title"]'), 20000)
    }
    if (!field) throw new Error(`Ctrl+N made no note for ${title}: ${JSON.stringify({ listed: listed(), keys: seenKeys })}`)
    for (let i = 0; i < 3 && !row(title); i++) {
      // The title field of the new note may be drawn again once the note is stored.
      field = $('[data-testid="note-title"]') ?? field
      await typeInto(field, title)
      await until(() => row(title), 10000)
    }
    if (!row(title)) throw new Error(`no row for ${title}; listed ${JSON.stringify(listed())}; field ${JSON.stringify(field.value)}`)
  }

  // A late focus from an earlier step (the opened note taking focus) blurs the name field,
  // which closes it empty: the whole step is tried again, and what took the focus is told.
  async function newFolder(name) {
    const lost = []
    for (let i = 0; i < 3 && !folderRow(name); i++) {
      const button = await until(() => $$('[data-testid="sidebar-browse"] button').find((b) => b.textContent.trim() === 'New folder'), 15000)
      if (!button) throw new Error(`no New folder button: ${JSON.stringify({ size: [innerWidth, innerHeight], regions: $$('[data-region]').map((r) => r.dataset.region), sidebar: $$('[data-testid="sidebar"] button').map((b) => b.textContent.trim() || b.getAttribute('aria-label')), browse: $('[data-testid="sidebar-browse"]')?.innerText?.slice(0, 300) })}`)
      // What takes the focus meanwhile is told with a retry.
      const focused = []
      const onFocus = (e) => focused.push(e.target?.outerHTML?.slice(0, 120))
      document.addEventListener('focusin', onFocus, true)
      await click(button)
      // The sidebar's own name field: focus may still sit in another field while the click lands.
      const field = await until(() => document.activeElement?.matches('[data-testid="sidebar-browse"] input') && document.activeElement, 10000)
      document.removeEventListener('focusin', onFocus, true)
      if (!field) {
        lost.push({ noFocus: true, focused: focused.slice(-6), active: document.activeElement?.outerHTML?.slice(0, 160), keys: seenKeys.slice(-12) })
        continue
      }
      if (!(await typeInto(field, name))) {
        lost.push({ value: field.value, connected: field.isConnected, active: document.activeElement?.outerHTML?.slice(0, 160), keys: seenKeys.slice(-12) })
        continue
      }
      await keys('Return')
      await until(() => folderRow(name), 30000)
    }
    if (!folderRow(name)) throw new Error(`no folder row ${name}: ${JSON.stringify({ lost, rows: $$('[data-folder-row]').map((r) => r.outerHTML.slice(0, 300)), active: document.activeElement?.outerHTML?.slice(0, 200) })}`)
    if (lost.length) out.folderRetries = [...(out.folderRetries ?? []), { name, lost }]
  }

  // Opens A, B and C by clicking their rows, then presses back, back and forward.
  async function historyButtons() {
    const opened = []
    for (const title of ['Alpha', 'Beta', 'Gamma']) {
      await click(row(title))
      opened.push(await until(() => openTitle() === title && title, 15000))
    }
    let popstate = 0
    window.addEventListener('popstate', () => (popstate += 1))
    const locationBefore = location.href
    const lengthBefore = history.length
    const steps = []
    const pad = row('Delta')
    for (const [button, expect] of [[8, 'Beta'], [8, 'Alpha'], [9, 'Beta']]) {
      await click(pad, button)
      steps.push((await until(() => openTitle() === expect && expect, 15000)) ?? openTitle())
    }
    return { opened, steps, popstate, locationBefore, locationAfter: location.href, lengthBefore, lengthAfter: history.length }
  }

  // A middle click opens Gamma in a tab of its own beside the active one; Ctrl+W closes the
  // active one.
  async function closeTab() {
    const strip = { tabs: tabs(), open: openTitle(), width: innerWidth }
    await click(row('Gamma'), 2)
    const before = await until(() => (tabs().length >= 2 ? tabs() : null), 15000)
    if (!before) return { before: tabs(), strip, failure: 'a middle click opened no tab' }
    const active = activeTab()
    await moveTo(centre(row('Delta')), offset)
    await keys('ctrl+w')
    await until(() => tabs().length < before.length, 15000)
    // A page that answers a round trip after the key is a window that stayed.
    const windowStays = await invoke('shown').then(() => document.visibilityState === 'visible', () => false)
    return { before, active, after: tabs(), windowStays }
  }

  async function switcher() {
    const titleBefore = openTitle()
    const openBefore = switcherOpen()
    await moveTo(centre(row('Delta')), offset)
    await keys('ctrl+k')
    const opened = Boolean(await until(switcherOpen, 15000))
    if (opened) {
      const input = await until(() => document.activeElement === $('[data-testid="quick-switcher-input"]') && document.activeElement, 5000)
      if (input) await typeInto(input, 'Gamm')
      await until(() => $$('[data-testid="quick-switcher-row"]').some((r) => r.textContent.includes('Gamma')), 15000)
      await keys('Return')
      await until(() => !switcherOpen() && openTitle() === 'Gamma', 15000)
    }
    return { openBefore, opened, titleBefore, titleAfter: openTitle(), openAfter: switcherOpen() }
  }

  // The titles the workspace lists with `name`'s folder chosen in the sidebar.
  async function inFolder(name) {
    await click(folderRow(name))
    await until(() => folderRow(name)?.getAttribute('aria-selected') === 'true', 15000)
    await until(() => listed().length < 4, 5000)
    return listed().filter((t) => t)
  }

  async function itemDrop() {
    const before = await inFolder('Apple')
    // "Unfiled": every item, none filed yet.
    await click($('[data-testid="sidebar-browse"] [data-nav-row]'))
    await until(() => row('Alpha') && listed().length === 4, 15000)
    let dragstart = false
    let over = false
    const onStart = () => (dragstart = true)
    let drop = null
    const onOver = (e) => (over = over || Boolean(e.target.closest?.('[data-folder-row]')))
    // Moves over Apple that the sidebar took (it cancels a dragover it would take the drop of).
    let accepted = 0
    const onAccepted = (e) => e.defaultPrevented && e.target.closest?.('[data-folder-row]')?.dataset.rowName === 'Apple' && (accepted += 1)
    const onDrop = (e) => (drop = { on: e.target.closest?.('[data-folder-row]')?.dataset.rowName ?? e.target.tagName, types: [...e.dataTransfer.types], ids: e.dataTransfer.getData('application/x-marrowleaf-items'), text: e.dataTransfer.getData('text/plain') })
    window.addEventListener('dragstart', onStart, true)
    window.addEventListener('dragover', onOver, true)
    window.addEventListener('drop', onDrop, true)
    window.addEventListener('dragover', onAccepted)
    // Whether the sidebar took the drop: it cancels a drop it handles.
    let taken = false
    const onBubble = (e) => (taken = e.defaultPrevented)
    window.addEventListener('drop', onBubble)
    const from = centre(row('Alpha'))
    const to = centre(folderRow('Apple'))
    await moveTo(from, offset)
    await pointer([['down']])
    await moveAlong(from, [from[0] + 12, from[1] + 12], offset, 3)
    await until(() => dragstart, 5000)
    await moveAlong([from[0] + 12, from[1] + 12], to, offset, 14)
    await until(() => over, 5000)
    // The window drops only on a target it knows took the drag: WebKit tells it after the
    // page answered a dragover. The release waits for the page's yes, then for two more
    // answered moves, so the window has heard the first before the button comes up.
    await until(() => accepted > 0, 10000)
    for (const at of [[to[0] + 1, to[1]], to]) {
      const seen = accepted
      await moveTo(at, offset)
      await until(() => accepted > seen, 10000)
    }
    await pointer([['up']])
    const ended = await dragOver()
    window.removeEventListener('dragstart', onStart, true)
    window.removeEventListener('dragover', onOver, true)
    window.removeEventListener('drop', onDrop, true)
    window.removeEventListener('dragover', onAccepted)
    if (!ended) return { dragstart, over, accepted, drop, taken, before, failure: 'the drag never ended' }
    await until(() => listed().length === 3, 15000)
    const unfiled = listed()
    const after = await inFolder('Apple')
    const other = await inFolder('Berry')
    window.removeEventListener('drop', onBubble)
    return { dragstart, over, accepted, drop, taken, before, unfiled, after, other }
  }

  async function reorder() {
    const before = folderNames()
    const cherry = folderRow('Cherry')
    await moveTo(centre(cherry), offset)
    const grip = cherry.querySelector('[data-folder-grip]')
    const from = centre(grip)
    const r = rect(folderRow('Apple'))
    const to = [Math.round(r.left + r.width / 2), Math.round(r.top + r.height * 0.15)]
    await moveTo(from, offset)
    await pointer([['down']])
    await moveAlong(from, to, offset, 12)
    // The rows may have shifted while the drag lifted its row: the release goes to the upper
    // quarter of Apple as it is drawn now.
    const now = rect(folderRow('Apple'))
    await moveTo([Math.round(now.left + now.width / 2), Math.round(now.top + now.height * 0.15)], offset)
    // The release waits for the tree to show its line above Apple (the drop before it).
    const shown = await until(() => folderRow('Apple')?.querySelector('.ml-drop-indicator')?.style.top, 10000)
    await pointer([['up']])
    if (!shown) return { before, after: folderNames(), failure: 'no drop line on Apple', rows: rect(folderRow('Apple')) }
    await until(() => folderNames()[0] === 'Cherry', 15000)
    return { before, after: folderNames() }
  }

  // A right click on a link typed into a new note's body: once plain (the body's own link
  // menu, and WebKit shows none of its own) and once with Shift (the body leaves that one to
  // WebKit, as the framework trimmed it). Each menu is closed with Escape; the page must not
  // navigate or load again meanwhile.
  async function linkMenus() {
    await newNote('Links')
    const body = await until(() => $('[data-region="editor"] .ProseMirror'), 15000)
    if (!body) return { failure: 'no note body' }
    const address = 'https://example.org/readme'
    const link = () => $(`[data-region="editor"] .ProseMirror a[href="${address}"]`)
    for (let i = 0; i < 3 && !link(); i++) {
      await click(body)
      await until(() => body.contains(document.activeElement) || document.activeElement === body, 5000)
      await keys('ctrl+End')
      await type(`see ${address} `)
      await until(link, 10000)
    }
    if (!link()) return { failure: 'the typed address became no link', text: body.innerText.slice(0, 200) }
    let popstate = 0
    let pagehide = 0
    const onPop = () => (popstate += 1)
    const onHide = () => (pagehide += 1)
    window.addEventListener('popstate', onPop)
    window.addEventListener('pagehide', onHide)
    const locationBefore = location.href
    const lengthBefore = history.length
    const pageMenu = () => $('[role="menu"]')
    const menuLabels = () => $$('[role="menu"] [role^="menuitem"]').map((m) => m.textContent.trim())
    const runs = {}
    for (const [mode, steps] of [['plain', [['click', 3]]], ['shift', [['keydown', 'shift'], ['click', 3], ['keyup', 'shift']]]]) {
      await invoke('menus')
      let seen = false
      const onMenu = (e) => (seen = seen || Boolean(e.target.closest?.(`a[href="${address}"]`)))
      window.addEventListener('contextmenu', onMenu, true)
      // The editor may draw the link anew after its save: wait for the one drawn now.
      const target = await until(link, 10000)
      // A link gone from the open note is a failure of its own: what the pane shows then says
      // where it went (another note open, no editor, the text without its link).
      if (!target) {
        window.removeEventListener('contextmenu', onMenu, true)
        window.removeEventListener('popstate', onPop)
        window.removeEventListener('pagehide', onHide)
        const shown = $('[data-region="editor"] .ProseMirror')
        return {
          failure: `the link was gone before the ${mode} right click`,
          runs,
          title: openTitle(),
          editor: shown ? (shown === body ? 'the same' : 'another') : 'none',
          text: shown?.innerText.slice(0, 200) ?? null,
          menu: Boolean(pageMenu()),
          active: document.activeElement?.outerHTML?.slice(0, 160) ?? null,
          popstate,
          pagehide,
        }
      }
      await moveTo(centre(target), offset)
      await pointer(steps)
      await until(() => seen, 15000)
      window.removeEventListener('contextmenu', onMenu, true)
      // The page's menu or WebKit's, whichever showed.
      await until(async () => pageMenu() || (await invoke('shown')), 15000)
      const labels = menuLabels()
      const webkit = await invoke('shown')
      const menus = await invoke('menus')
      if (webkit) {
        await keys('Escape')
        await until(async () => !(await invoke('shown')), 15000)
      } else if (pageMenu()) {
        await keys('Escape')
        await until(() => !pageMenu(), 15000)
      }
      runs[mode] = { contextmenu: seen, labels, webkitShown: Boolean(webkit), menus }
    }
    // A click on the note's title answered by the page: the menus' grab is gone and the page
    // is still the same one. The first press after a menu closed may still go to its grab.
    let answered = false
    for (let i = 0; i < 5 && !answered; i++) {
      await click($('[data-testid="note-title"]'))
      answered = Boolean(await until(() => document.activeElement === $('[data-testid="note-title"]'), 3000))
    }
    window.removeEventListener('popstate', onPop)
    window.removeEventListener('pagehide', onHide)
    return { runs, answered, popstate, pagehide, locationBefore, locationAfter: location.href, lengthBefore, lengthAfter: history.length, title: openTitle() }
  }

  // A PIN set in Security, "Lock app on open" turned on, "Lock app" in the footer, and the PIN
  // typed on the lock screen, all with the X server's pointer and keyboard.
  async function appLock() {
    const byText = (selector, text) => $$(selector).find((el) => el.textContent.trim() === text)
    // The dialog lays itself out again as notices come and tabs change: a click aimed while an
    // element still moves lands beside it (on the backdrop, which closes the dialog). Aims once
    // the element stands still for two frames and is what the pointer would hit.
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
    const steadyClick = async (el) => {
      await until(async () => {
        const [x, y] = centre(el)
        await frame()
        const [x2, y2] = centre(el)
        const hit = document.elementFromPoint(x2, y2)
        return el.isConnected && x === x2 && y === y2 && hit && (hit === el || el.contains(hit))
      }, 10000)
      await click(el)
    }
    const cell = (label) => $(`input[aria-label="${label}"]`)
    const typePin = async (label) => {
      const first = await until(() => cell(label) && !cell(label).disabled && cell(label), 15000)
      if (!first) throw new Error(`no enabled ${label} cell: ${document.body.innerText.slice(0, 300)}`)
      await steadyClick(first)
      await until(() => document.activeElement === first, 5000)
      await type('1234')
    }
    const titles = ['Alpha', 'Beta', 'Gamma', 'Delta']
    const security = await until(() => $('[data-testid="footer-security"]'), 15000)
    if (!security) return { failure: 'no Security button in the footer' }
    const lockBefore = $('[data-testid="footer-lock"]')?.textContent.trim() ?? null
    await steadyClick(security)
    const setPin = await until(() => byText('button', 'Set a PIN'), 15000)
    if (!setPin) return { failure: `no Set a PIN: ${document.body.innerText.slice(0, 300)}` }
    step('lock: set a pin')
    await steadyClick(setPin)
    await typePin('PIN 1')
    await typePin('PIN (2) 1')
    const save = await until(() => byText('button', 'Save PIN'), 15000)
    if (!save) return { failure: 'no Save PIN' }
    await steadyClick(save)
    step('lock: pin saved?')
    const saved = Boolean(await until(() => document.body.innerText.includes('PIN saved.'), 30000))
    const lockTab = await until(() => byText('[role="radio"]', 'Lock'), 15000)
    if (!lockTab) return { saved, failure: 'no Lock tab' }
    await steadyClick(lockTab)
    const lockOnOpen = await until(() => byText('label', 'Lock app on open'), 15000)
    if (!lockOnOpen) return { saved, failure: 'no Lock app on open' }
    step('lock: lock on open')
    await steadyClick(lockOnOpen)
    await typePin('PIN 1')
    const phraseGone = Boolean(await until(() => localStorage.getItem('marrowleaf.phrase') === null, 30000))
    await keys('Escape')
    await until(() => !$('[role="dialog"]'), 10000)
    const lockButton = await until(() => $('[data-testid="footer-lock"]'), 15000)
    const lockLabel = lockButton?.textContent.trim() ?? null
    step('lock: lock app')
    if (lockButton) await steadyClick(lockButton)
    const locked = Boolean(await until(() => screen() === 'lockScreen', 15000))
    const text = document.body.innerText
    const lockText = text.includes('Enter your PIN to continue.')
    const notesShown = titles.filter((t) => text.includes(t) || $(`[aria-label="${t}"]`))
    const rows = $$('[data-item-id]').length
    step('lock: unlock')
    if (locked) await typePin('PIN 1')
    const unlocked = Boolean(await until(() => screen() === 'workspace' && row('Alpha'), 30000))
    return {
      lockBefore, saved, phraseGone, lockLabel, locked, lockText, notesShown, rows, unlocked,
      iterations: localStorage.getItem('marrowleaf.pin.iterations'),
      phraseAfter: localStorage.getItem('marrowleaf.phrase'),
    }
  }

  // Biometric unlock against the test's stand-in fprintd (its outcomes scripted by the test: a
  // match, a prompt that waits, a match) and a throwaway keyring: enabled on the Lock tab; the
  // lock screen prompts by itself with the reason in the native dialog; Cancel leaves the PIN
  // entry; the button's match opens the workspace.
  async function biometric() {
    const byText = (selector, text) => $$(selector).find((el) => el.textContent.trim() === text)
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
    const steadyClick = async (el) => {
      await until(async () => {
        const [x, y] = centre(el)
        await frame()
        const [x2, y2] = centre(el)
        const hit = document.elementFromPoint(x2, y2)
        return el.isConnected && x === x2 && y === y2 && hit && (hit === el || el.contains(hit))
      }, 10000)
      await click(el)
    }
    const security = await until(() => $('[data-testid="footer-security"]'), 15000)
    if (!security) return { failure: 'no Security button in the footer' }
    await steadyClick(security)
    const lockTab = await until(() => byText('[role="radio"]', 'Lock'), 15000)
    if (!lockTab) return { failure: 'no Lock tab' }
    await steadyClick(lockTab)
    step('bio: enable')
    const enable = await until(() => { const b = byText('button', 'Enable biometric unlock'); return b && !b.disabled && b }, 15000)
    if (!enable) return { failure: `no enabled Enable button: ${$('[data-testid="biometric-rows"]')?.innerText ?? 'no rows'}` }
    await steadyClick(enable)
    const enabled = Boolean(await until(() => document.body.innerText.includes('Biometric unlock enabled.'), 30000))
    const status = $('[data-testid="biometric-status"]')?.textContent ?? null
    const record = JSON.parse(localStorage.getItem('marrowleaf.bio.enrollment') || 'null')
    await keys('Escape')
    await until(() => !$('[role="dialog"]'), 10000)
    step('bio: lock')
    const lockButton = await until(() => $('[data-testid="footer-lock"]'), 15000)
    if (lockButton) await steadyClick(lockButton)
    const locked = Boolean(await until(() => screen() === 'lockScreen', 15000))
    step('bio: prompt')
    const prompt = await until(async () => { const p = await invoke('prompt', {}); return p.shown && p }, 30000)
    if (prompt) await invoke('prompt', { cancel: true })
    const closed = Boolean(await until(async () => !(await invoke('prompt', {})).shown, 15000))
    const button = await until(() => { const b = byText('button', 'Unlock with biometrics'); return b && !b.disabled && b }, 15000)
    const pinAfterCancel = Boolean($('input[aria-label="PIN 1"]')) && screen() === 'lockScreen'
    const alertAfterCancel = $('[role="alert"]')?.textContent ?? null
    step('bio: match')
    if (button) await steadyClick(button)
    const unlocked = Boolean(await until(() => screen() === 'workspace' && row('Alpha'), 30000))
    return {
      enabled, status, version: record?.v ?? null, handleKind: record?.handle?.slice(0, 4) ?? null, locked,
      promptLabels: prompt ? prompt.labels : null, closed, pinAfterCancel, alertAfterCancel, button: Boolean(button), unlocked,
      phraseAfter: localStorage.getItem('marrowleaf.phrase'),
    }
  }

  // A new drawing from the drawings view: its editor draws, and its hand-drawn font loads from
  // the build's own folder (the editor is given no other source).
  async function drawing() {
    const view = $('[data-region="sidebar"] [data-view="drawings"]')
    if (!view) return { failure: 'no drawings view' }
    await click(view)
    if (!(await until(() => $('.ml-list-pane[data-view="drawings"]'), 15000))) return { failure: 'the drawings view did not open' }
    const button = await until(() => $$('button').find((b) => b.getAttribute('aria-label') === 'New item' && b.offsetParent), 15000)
    if (!button) return { failure: 'no New item button' }
    await click(button)
    const canvas = await until(() => $('[data-testid="drawing-canvas"] canvas.interactive'), 60000)
    if (!canvas) return { failure: 'no drawing canvas', text: document.body?.innerText?.slice(0, 300) }
    const faces = await document.fonts.load('20px Excalifont', 'Marrowleaf')
    return {
      assetPath: window.EXCALIDRAW_ASSET_PATH,
      canvasHeight: canvas.getBoundingClientRect().height,
      families: [...new Set(faces.map((f) => f.family))],
      statuses: [...new Set(faces.map((f) => f.status))],
      leftOut: [...document.fonts].filter((f) => f.family.replace(/["']/g, '') === 'Xiaolai').length,
    }
  }

  async function run() {
    if (loads > 1) return report({ failure: 'the page was loaded again', trail: JSON.parse(sessionStorage.getItem('appcheck-trail') || '[]'), keys: Object.keys(sessionStorage) })
    step('start')
    if (!(await until(() => screen() === 'workspace' && $('[data-testid="sidebar-browse"]'), 150000)))
      return report({ failure: 'no workspace', text: document.body?.innerText?.slice(0, 400) })
    step('workspace')
    offset = await calibrate()
    if (!offset) return report({ offset: null })
    for (const title of ['Alpha', 'Beta', 'Gamma', 'Delta']) await newNote(title)
    step('notes')
    out.history = await historyButtons()
    step('history')
    out.closeTab = await closeTab()
    step('tabs')
    out.switcher = await switcher()
    step('switcher')
    const folders = $('[data-browse-mode="folders"]')
    if (folders && folders.getAttribute('aria-pressed') !== 'true') await click(folders)
    await until(() => $('[data-browse-mode="folders"][aria-pressed="true"]'), 15000)
    for (const name of ['Apple', 'Berry', 'Cherry']) await newFolder(name)
    step('folders')
    out.itemDrop = await itemDrop()
    step('drop')
    out.reorder = await reorder()
    step('reorder')
    out.linkMenus = await linkMenus()
    step('link menus')
    out.drawing = await drawing().catch((e) => ({ failure: `${e}` }))
    step('drawing')
    // A fault of this step is told as its own, not as the run's.
    out.appLock = await appLock().catch((e) => ({ failure: `${e}` }))
    step('app lock')
    out.biometric = await biometric().catch((e) => ({ failure: `${e}` }))
    step('biometric')
    await report({ offset })
  }
  const start = () => void run().catch((e) => report({ failure: `${e}: ${e?.stack}` }))
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start)
  else start()
})()
