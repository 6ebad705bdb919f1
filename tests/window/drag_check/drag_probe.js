// Runs at document start in the application page of the page scheme: draws a row,
// a folder row and a grip above the page, drags them with the X server's pointer
// (the probe's "pointer" command) and reports what the drop and the grip saw.
(() => {
  if (window.top !== window || location.origin !== 'app://localhost') return
  const TYPE = 'application/x-marrowleaf-items'
  const IDS = JSON.stringify(['0f8b6c1e-2a4d-4c5e-9f70-1b2c3d4e5f60', 'second-row'])
  const { errors, invoke, pointer, until, calibrate, moveTo, moveAlong, dragOver } = window.pointerKit('dragcheck')
  const report = (extra) => invoke('report', { errors, ...extra })

  function box(name, left, top) {
    const el = document.createElement('div')
    el.dataset.dragcheck = name
    el.textContent = name
    Object.assign(el.style, {
      position: 'fixed', left: `${left}px`, top: `${top}px`, width: '240px', height: '80px',
      zIndex: '2147483647', background: '#d8d8e8', userSelect: 'none', touchAction: 'none',
    })
    document.body.append(el)
    return el
  }
  const rect = (el) => el.getBoundingClientRect()
  const centre = (el) => [Math.round(rect(el).left + rect(el).width / 2), Math.round(rect(el).top + rect(el).height / 2)]

  async function rowDrop(offset) {
    const row = box('Row one', 80, 80)
    row.draggable = true
    const folder = box('Files', 80, 420)
    const seen = { pressed: false, dragstart: false, overTypes: null, drop: null, dragend: false }
    row.addEventListener('mousedown', () => (seen.pressed = true))
    row.addEventListener('dragstart', (e) => {
      seen.dragstart = true
      e.dataTransfer.setData(TYPE, IDS)
      e.dataTransfer.setData('text/plain', '[[Row one]]')
      e.dataTransfer.effectAllowed = 'copyMove'
    })
    row.addEventListener('dragend', () => (seen.dragend = true))
    const over = (e) => {
      e.preventDefault()
      seen.overTypes = Array.from(e.dataTransfer.types)
    }
    folder.addEventListener('dragenter', over)
    folder.addEventListener('dragover', over)
    folder.addEventListener('drop', (e) => {
      e.preventDefault()
      seen.drop = { types: Array.from(e.dataTransfer.types), ids: e.dataTransfer.getData(TYPE), text: e.dataTransfer.getData('text/plain') }
    })
    const from = centre(row)
    const to = centre(folder)
    await moveTo(from, offset)
    await pointer([['down']])
    await until(() => seen.pressed, 3000)
    await moveAlong(from, [from[0] + 12, from[1] + 12], offset, 3)
    await until(() => seen.dragstart, 3000)
    await moveAlong([from[0] + 12, from[1] + 12], to, offset, 14)
    await until(() => seen.overTypes, 3000)
    await pointer([['up']])
    await until(() => seen.drop && seen.dragend, 15000)
    row.remove()
    folder.remove()
    return seen
  }

  // A folder grip drag as the tree's reorder runs it: pointer events captured by the grip.
  async function gripDrag(offset) {
    const grip = box('Grip', 80, 80)
    const target = box('Berry', 80, 420)
    const seen = { down: false, moves: 0, up: null, target: null }
    grip.addEventListener('pointerdown', (e) => {
      seen.down = true
      grip.setPointerCapture(e.pointerId)
    })
    grip.addEventListener('pointermove', () => {
      if (seen.down) seen.moves += 1
    })
    grip.addEventListener('pointerup', (e) => {
      const r = rect(target)
      seen.up = { x: e.clientX, y: e.clientY }
      seen.target = { left: r.left, top: r.top, width: r.width, height: r.height }
    })
    const from = centre(grip)
    const r = rect(target)
    const to = [Math.round(r.left + r.width / 2), Math.round(r.top + r.height * 0.15)]
    await moveTo(from, offset)
    await pointer([['down']])
    await until(() => seen.down, 3000)
    await moveAlong(from, to, offset, 12)
    await pointer([['up']])
    await until(() => seen.up, 15000)
    grip.remove()
    target.remove()
    return seen
  }

  async function run() {
    const offset = await calibrate()
    if (!offset) return report({ offset: null })
    const row = await rowDrop(offset)
    if (!(await dragOver())) return report({ offset, row, grip: null, failure: 'the drag never ended' })
    const grip = await gripDrag(offset)
    await report({ offset, row, grip })
  }
  const start = () => void run().catch((e) => report({ failure: String(e) }))
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start)
  else start()
})()
