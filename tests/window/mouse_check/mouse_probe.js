// Runs at document start in the application page of the page scheme: right-clicks a link,
// a picture and a text field drawn above the page and reports the entries WebKit's own menu
// kept (the probe's "menus" command), then presses the mouse's back and forward buttons
// over a page with history entries of its own and reports whether anything navigated.
(() => {
  if (window.top !== window || location.origin !== 'app://localhost') return
  // A reload would run this script again: the second run only tells.
  const loads = Number(sessionStorage.getItem('mousecheck-loads') || 0) + 1
  sessionStorage.setItem('mousecheck-loads', String(loads))
  const { errors, invoke, pointer, until, calibrate, toScreen } = window.pointerKit('mousecheck')
  // What the run got to, kept across a reload so that a second load can tell.
  const step = (t) => sessionStorage.setItem('mousecheck-steps', (sessionStorage.getItem('mousecheck-steps') || '') + ' ' + t)
  const report = (extra) => invoke('report', { errors, loads, steps: sessionStorage.getItem('mousecheck-steps'), ...extra })

  function place(el, left, top) {
    Object.assign(el.style, {
      position: 'fixed', left: `${left}px`, top: `${top}px`, width: '240px', height: '60px', zIndex: '2147483647',
      background: '#d8d8e8', display: 'block', fontSize: '24px',
    })
    document.body.append(el)
    return el
  }
  const centre = (el) => {
    const r = el.getBoundingClientRect()
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]
  }

  // Once a menu has closed, the first press after it may still go to the menu's grab:
  // left clicks on a pad of our own until one reaches the page. Each try lands at a point of
  // its own and waits for its own release: on a busy machine a try given up on may still
  // arrive, and taken for the next one's it would leave that one to land in what follows.
  async function settle(offset) {
    const pad = place(document.createElement('div'), 80, 440)
    const r = pad.getBoundingClientRect()
    let reached = false
    for (let i = 0; i < 20 && !reached; i++) {
      reached = await click(pad, 1, offset, 1000, [Math.round(r.left + 10 + i * 11), Math.round(r.top + r.height / 2)])
    }
    pad.remove()
    return reached
  }

  // A button click over `el` (at `at`, else its centre), done once the page saw its release
  // there (or `ms` passed).
  async function click(el, button, offset, ms = 15000, at = null) {
    const dom = { 1: 0, 2: 1, 3: 2, 8: 3, 9: 4 }[button]
    const point = at ?? centre(el)
    let released = false
    const on = (e) => {
      if (e.type !== (button === 3 ? 'contextmenu' : 'mouseup') || e.button !== dom) return
      if (at && Math.abs(e.clientX - point[0]) > 4) return
      released = true
    }
    window.addEventListener('mouseup', on, true)
    window.addEventListener('contextmenu', on, true)
    await pointer([['move', ...toScreen(point, offset)], ['click', button]])
    const seen = await until(() => released, ms)
    window.removeEventListener('mouseup', on, true)
    window.removeEventListener('contextmenu', on, true)
    return Boolean(seen)
  }

  // The menu WebKit builds for a right click on `el`, as the framework left it, and whether
  // it was shown; Escape closes it.
  async function menuOn(el, offset) {
    await invoke('menus')
    step(`menu ${el.tagName}`)
    const clicked = await click(el, 3, offset)
    step(`clicked ${clicked}`)
    const menus = await until(async () => {
      const seen = await invoke('menus')
      return seen.length ? seen : null
    }, 15000)
    const shown = Boolean(await until(() => invoke('shown'), 15000))
    if (shown) {
      await pointer([['key', 'Escape']])
      await until(async () => !(await invoke('shown')), 15000)
    }
    step(`settled ${await settle(offset)}`)
    return { clicked, menus, shown }
  }

  async function contextMenus(offset) {
    const link = place(document.createElement('a'), 80, 80)
    link.href = 'https://example.org/readme'
    link.textContent = 'Readme'
    const picture = place(document.createElement('img'), 80, 200)
    const canvas = document.createElement('canvas')
    canvas.width = 240
    canvas.height = 60
    const g = canvas.getContext('2d')
    g.fillStyle = '#3366cc'
    g.fillRect(0, 0, 240, 60)
    picture.src = canvas.toDataURL('image/png')
    await until(() => picture.complete && picture.naturalWidth > 0, 15000)
    const field = place(document.createElement('input'), 80, 320)
    field.value = 'some words'
    const out = { link: await menuOn(link, offset), picture: await menuOn(picture, offset) }
    field.focus()
    out.field = await menuOn(field, offset)
    out.location = location.href
    for (const el of [link, picture, field]) el.remove()
    return out
  }

  // History entries of the page's own, then a back and a forward press over the page: once
  // with the page swallowing the presses as the workspace does, once without. Reports the
  // button events the page saw during the presses, and any navigation.
  async function historyButtons(offset) {
    const pad = place(document.createElement('div'), 80, 80)
    const seen = { popstate: 0, hashchange: 0, pagehide: 0, events: [] }
    window.addEventListener('popstate', () => (seen.popstate += 1))
    window.addEventListener('hashchange', () => (seen.hashchange += 1))
    window.addEventListener('pagehide', () => (seen.pagehide += 1))
    let swallow = false
    const record = (e) => {
      seen.events.push(`${e.type} ${e.button}`)
      if (swallow && (e.button === 3 || e.button === 4)) e.preventDefault()
    }
    for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'auxclick'])
      window.addEventListener(type, record, true)
    const base = location.href.split('#')[0]
    for (const step of ['one', 'two', 'three']) history.pushState({ step }, '', `${base}#${step}`)
    // The page's own back step, so the forward button has somewhere to go as well.
    step('pushed')
    history.back()
    // The step fires popstate, then hashchange in a task of its own: both belong to it.
    await until(() => seen.popstate === 1 && seen.hashchange === 1, 15000)
    seen.popstate = 0
    seen.hashchange = 0
    const before = { location: location.href, length: history.length }
    const runs = {}
    for (const mode of ['bare', 'swallowed']) {
      swallow = mode === 'swallowed'
      seen.events = []
      step(mode)
      // A press's auxclick follows its mouseup, which is all a click waits for: on a busy
      // machine it came after the list had been read.
      const pressed = (button) => until(() => seen.events.includes(`auxclick ${button}`), 5000)
      const back = await click(pad, 8, offset)
      await pressed(3)
      step('back')
      const forward = await click(pad, 9, offset)
      await pressed(4)
      const events = [...seen.events]
      // A navigation the view started on those buttons reaches the page before a later
      // click: WebKit sends both down one channel, in order.
      step('forward')
      const after = await click(pad, 1, offset)
      step('after')
      runs[mode] = { back, forward, after, events, popstate: seen.popstate, hashchange: seen.hashchange,
        location: location.href, length: history.length }
    }
    pad.remove()
    return { before, runs, pagehide: seen.pagehide }
  }

  async function run() {
    if (loads > 1) return report({ failure: 'the page was loaded again', how: performance.getEntriesByType('navigation')[0]?.type, keys: Object.keys(sessionStorage) })
    const offset = await calibrate()
    if (!offset) return report({ offset: null })
    const menus = await contextMenus(offset)
    const buttons = await historyButtons(offset)
    await report({ offset, menus, buttons })
  }
  const start = () => void run().catch((e) => report({ failure: String(e) }))
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start)
  else start()
})()
