// Runs at document start in the application's main page: once the first screen has come,
// reports the page's language, that screen's text and the native menu bar's labels, after
// the menu has left its English labels, and the native look, after it has taken the dark mode
// stored here before the page ran (or a bound that only ends a broken run).
(() => {
  if (window.top !== window || location.origin !== 'app://localhost' || location.search.includes('about-window')) return
  localStorage.setItem('marrowleaf.theme', 'dark')
  const fw = window.__FW__
  const frames = (n) => new Promise((r) => (n <= 0 ? r() : requestAnimationFrame(() => frames(n - 1).then(r))))
  const started = Date.now()
  const run = async () => {
    while (!document.querySelector('[data-screen]') && Date.now() - started < 240000) await frames(1)
    await frames(10)
    let menus = await fw.invoke('plugin:langcheck|menus')
    const english = (m) => m.some((entry) => entry.label === 'Edit')
    while (english(menus) && Date.now() - started < 240000) {
      await frames(5)
      menus = await fw.invoke('plugin:langcheck|menus')
    }
    let theme = await fw.invoke('plugin:langcheck|theme')
    while (!theme.preferDark && Date.now() - started < 240000) {
      await frames(5)
      theme = await fw.invoke('plugin:langcheck|theme')
    }
    await frames(5)
    theme = await fw.invoke('plugin:langcheck|theme')
    const screen = document.querySelector('[data-screen]')
    await fw.invoke('plugin:langcheck|report', {
      lang: document.documentElement.lang,
      navigatorLanguage: navigator.language,
      screen: screen?.getAttribute('data-screen') ?? null,
      text: screen?.innerText ?? '',
      stored: localStorage.getItem('marrowleaf.langExplicit'),
      menus,
      pageDark: document.documentElement.classList.contains('dark'),
      theme,
    })
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => void run())
  else void run()
})()
