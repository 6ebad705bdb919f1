// Loaded before a window probe's own script (ml_add_window_probe POINTER): what every probe
// that drives the X server's pointer needs. `pointerKit(name)` gives the probe plugin's
// commands, the page's errors, a poll, and where the page's (0, 0) lies in the window (and how
// its CSS pixels map to the screen's).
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

    // The X server moves the pointer in screen pixels; the page sees CSS pixels, `scale` of
    // them to one (a HiDPI screen). The offset is where the page's (0, 0) lies, in screen pixels.
    let scale = 1
    const toScreen = ([x, y], [ox, oy]) => [Math.round(x * scale + ox), Math.round(y * scale + oy)]

    // A move of a known step after a first move tells the offset from the event that shows
    // that step (on a loaded machine the page may see the second move long after the first,
    // so a quiet spell proves nothing); a third move checks it. Each attempt has a step and a
    // check of its own: moves of an earlier attempt that reach the page late cannot pass for
    // this one's. Only the X server's moves count, not events a script dispatched.
    async function calibrate() {
      scale = window.devicePixelRatio || 1
      // A scale that is not whole rounds what the page sees.
      const near = (a, b) => Math.abs(a - b) <= (Number.isInteger(scale) ? 0 : 1)
      const seen = []
      // Each wait ends as soon as the page has seen the move; its bound is for a machine so busy
      // that the window's events come seconds late, not for a move that went astray.
      const on = (e) => e.isTrusted && seen.push([e.clientX, e.clientY])
      window.addEventListener('mousemove', on, true)
      try {
        for (let attempt = 0; attempt < 4; attempt++) {
          const [x, y] = [Math.round((200 + attempt * 20) * scale), Math.round((200 + attempt * 10) * scale)]
          const [dx, dy] = [3 + attempt, 7 + 2 * attempt]
          const [sx, sy] = [Math.round(dx * scale), Math.round(dy * scale)]
          seen.length = 0
          await pointer([['move', x, y]])
          if (!(await until(() => seen.length > 0, 20000))) continue
          await pointer([['move', x + sx, y + sy]])
          const stepped = await until(() => seen.find((b, i) => i > 0 && near(b[0] - seen[i - 1][0], sx / scale) && near(b[1] - seen[i - 1][1], sy / scale)), 20000)
          if (!stepped) continue
          const offset = [Math.round(x + sx - stepped[0] * scale), Math.round(y + sy - stepped[1] * scale)]
          const check = [x + Math.round((40 + 3 * attempt) * scale), y + Math.round((40 - 5 * attempt) * scale)]
          await pointer([['move', check[0], check[1]]])
          const expected = [(check[0] - offset[0]) / scale, (check[1] - offset[1]) / scale]
          if (await until(() => seen.some(([cx, cy]) => near(cx, expected[0]) && near(cy, expected[1])), 20000)) return offset
        }
        return null
      } finally {
        window.removeEventListener('mousemove', on, true)
      }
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
    async function moveTo([x, y], offset) {
      await pointer([['move', ...toScreen([x, y], offset)]])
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

    return { errors, invoke, pointer, until, calibrate, toScreen, moveTo, moveAlong, dragOver }
  },
})
