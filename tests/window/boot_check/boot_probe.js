// Runs at document start in the application page of the page scheme: records every
// error the page raises (console errors, uncaught exceptions and rejections,
// resources that fail to load, policy violations) and reports them together with
// the first screen once the root has rendered and settled.
(() => {
  if (window.top !== window || location.origin !== 'app://localhost') return
  const errors = []
  const text = (v) => {
    try {
      return v instanceof Error ? `${v.name}: ${v.message}` : typeof v === 'string' ? v : JSON.stringify(v)
    } catch {
      return String(v)
    }
  }
  const consoleError = console.error.bind(console)
  console.error = (...args) => {
    errors.push('console.error: ' + args.map(text).join(' '))
    consoleError(...args)
  }
  window.addEventListener('error', (e) => {
    const t = e.target
    if (t && t !== window && (t.src || t.href)) errors.push(`failed to load ${t.src || t.href}`)
    else errors.push(`uncaught: ${e.message}`)
  }, true)
  window.addEventListener('unhandledrejection', (e) => errors.push('unhandled rejection: ' + text(e.reason)))
  document.addEventListener('securitypolicyviolation', (e) =>
    errors.push(`policy violation: ${e.violatedDirective} ${e.blockedURI}`))

  const frames = (n) => new Promise((r) => (n <= 0 ? r() : requestAnimationFrame(() => frames(n - 1).then(r))))
  const rendered = () => (document.getElementById('root')?.childElementCount ?? 0) > 0
  const started = Date.now()
  const report = (extra) =>
    window.__FW__.invoke('plugin:bootcheck|report', {
      errors,
      title: document.title,
      lang: document.documentElement.lang,
      ...extra,
    })
  const wait = async () => {
    // Until the root has rendered and a (lazily loaded) screen has come, however long a
    // loaded machine takes; the bound only ends a broken run.
    while (!(rendered() && document.querySelector('[data-screen]')) && Date.now() - started < 120000) await frames(1)
    await frames(10)  // and the screen's effects
    const screen = document.querySelector('[data-screen]')?.getAttribute('data-screen') ?? null
    await report({ rendered: rendered(), screen })
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => void wait())
  else void wait()
})()
