// Loaded before a window probe's own script (ml_add_window_probe POINTER): what every probe
// that drives the X server's pointer needs. `pointerKit(name)` gives the probe plugin's
// commands, the page's errors, a poll, and where the page's (0, 0) lies in the window.
Object.defineProperty(window, 'pointerKit', {
  value: (name) => {
    const errors = []
    window.addEventListener('error', (e) => errors.push(`error: ${e.message || e.target?.src || ''}`), true)
    document.addEventListener('securitypolicyviolation', (e) => errors.push(`policy violation: ${e.violatedDirective} ${e.blockedURI}`))
    const invoke = (command, args) => window.__FW__.invoke(`plugin:${name}|${command}`, args)
    const pointer = (steps) => invoke('pointer', { steps })

    // Resolves with test()'s first truthy value (test may be async), or null after `ms`.
    const until = (test, ms) =>
      new Promise((resolve) => {
        const end = performance.now() + ms
        const tick = async () => {
          const value = await test()
          if (value || performance.now() > end) resolve(value || null)
          else setTimeout(tick, 25)
        }
        tick()
      })

    // The last move of a pointer brought to a known window point tells the offset.
    async function calibrate() {
      let last = null
      let at = 0
      const on = (e) => {
        last = e
        at = performance.now()
      }
      window.addEventListener('mousemove', on, true)
      await pointer([['move', 200, 200], ['wait', 100], ['move', 203, 207]])
      await until(() => last && performance.now() - at > 400, 15000)
      window.removeEventListener('mousemove', on, true)
      return last ? [203 - last.clientX, 207 - last.clientY] : null
    }

    // Where the page last saw the pointer, from whichever event carries it (during a drag,
    // dragover). Each step waits for the page to see its move, so a loaded machine that
    // handles events late still gets every step, in order, rather than a burst.
    const at = { x: -1, y: -1 }
    for (const type of ['mousemove', 'pointermove', 'dragover']) {
      window.addEventListener(type, (e) => {
        if (!e.clientX && !e.clientY) return
        at.x = e.clientX
        at.y = e.clientY
      }, true)
    }
    async function moveTo([x, y], [ox, oy]) {
      await pointer([['move', x + ox, y + oy]])
      await until(() => Math.abs(at.x - x) <= 2 && Math.abs(at.y - y) <= 2, 3000)
    }
    // `count` steps along the line from a to b.
    async function moveAlong([ax, ay], [bx, by], offset, count) {
      for (let i = 1; i <= count; i++) {
        const f = i / count
        await moveTo([Math.round(ax + (bx - ax) * f), Math.round(ay + (by - ay) * f)], offset)
      }
    }

    // The drag is over for the window once plain pointer moves reach the page again (during
    // a drag they go to the drag); a loaded machine may take a while to get there.
    async function dragOver() {
      for (let i = 0; i < 40; i++) {
        let seen = false
        const on = () => (seen = true)
        window.addEventListener('mousemove', on, true)
        await pointer([['move', 300 + (i % 2) * 9, 300]])
        const moved = await until(() => seen, 500)
        window.removeEventListener('mousemove', on, true)
        if (moved) return true
      }
      return false
    }

    return { errors, invoke, pointer, until, calibrate, moveTo, moveAlong, dragOver }
  },
})
