// Confetti when a task is checked: a capture-phase click listener on the document,
// installed at boot, switched by the setting `taskConfetti`.

let enabled = true
let installed = false

/** Follows the setting `taskConfetti`. */
export function setTaskCheckHandler(on: boolean): void {
  enabled = on
}

/** Whether a click on this element should burst confetti. */
export function isConfettiCheck(target: EventTarget | null): target is HTMLInputElement {
  if (!enabled || !(target instanceof HTMLInputElement)) return false
  if (!target.classList.contains('ml-task-checkbox') || !target.checked || target.disabled) return false
  // A read-only editor lets no one check its tasks for real.
  return !target.closest('[contenteditable="false"].ProseMirror, .ml-editor-readonly, [data-ml-readonly]')
}

/** Installs the listener once; returns the function that removes it. */
export function installTaskCheckListener(): () => void {
  if (installed || typeof document === 'undefined') return () => {}
  installed = true
  const onClick = (e: MouseEvent) => {
    const box = e.target
    if (!isConfettiCheck(box)) return
    const r = box.getBoundingClientRect()
    import('./confetti').then(
      ({ burstConfetti }) => burstConfetti({ left: r.left, top: r.top, width: r.width, height: r.height }),
      () => {},
    )
  }
  document.addEventListener('click', onClick, true)
  return () => {
    document.removeEventListener('click', onClick, true)
    installed = false
  }
}
