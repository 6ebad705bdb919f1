// Runs in the application page of the page scheme and reports what the webview offers
// there. Phase "write" stores values; phase "verify" (a new process on the same data
// folder) reads them back, so persistence across a restart is part of the result.
(() => {
  if (window.top !== window || location.origin !== 'app://localhost') return
  const { phase, corsOrigin, clipboardText, home } = window.__ML_PROBE__
  const results = {}
  const check = async (name, fn) => {
    try {
      results[name] = { ok: true, value: await fn() }
    } catch (e) {
      results[name] = { ok: false, error: String(e && e.message ? e.message : e) }
    }
  }
  const assert = (cond, what) => { if (!cond) throw new Error(what) }
  const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('')
  const bytes = (text) => new TextEncoder().encode(text)
  const unhex = (h) => new Uint8Array(h.match(/../g).map((x) => parseInt(x, 16)))
  const within = (promise, ms, what) => new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(what)), ms)
    promise.then((v) => { clearTimeout(t); resolve(v) }, (e) => { clearTimeout(t); reject(e) })
  })
  const settled = (promise) => within(promise, 30000, 'never settled').then(
    (value) => ({ resolved: true, value: value === undefined ? null : value }),
    (e) => ({ resolved: false, error: String(e && e.name ? e.name + ': ' + e.message : e) }))
  const req = (r) => new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error) })

  const openDb = () => new Promise((resolve, reject) => {
    const r = indexedDB.open('ml-capability', 1)
    r.onupgradeneeded = () => r.result.createObjectStore('kv')
    r.onsuccess = () => resolve(r.result)
    r.onerror = () => reject(r.error)
  })
  const dbPut = async (key, value) => {
    const db = await openDb()
    const tx = db.transaction('kv', 'readwrite')
    tx.objectStore('kv').put(value, key)
    await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error) })
    db.close()
  }
  const dbGet = async (key) => {
    const db = await openDb()
    const value = await req(db.transaction('kv').objectStore('kv').get(key))
    db.close()
    return value
  }

  const run = async () => {
    await check('secureContext', () => { assert(window.isSecureContext, 'not a secure context'); return location.origin })

    await check('localStorage', () => {
      if (phase === 'write') localStorage.setItem('ml-capability', 'kept-' + location.host)
      const v = localStorage.getItem('ml-capability')
      assert(v === 'kept-localhost', 'localStorage value ' + v)
      return v
    })

    await check('sessionStorage', () => {
      sessionStorage.setItem('ml:capability', 'x')
      assert(sessionStorage.getItem('ml:capability') === 'x', 'sessionStorage lost the value')
      return true
    })

    await check('getRandomValues', () => {
      const a = crypto.getRandomValues(new Uint8Array(32))
      const b = crypto.getRandomValues(new Uint8Array(32))
      assert(hex(a) !== hex(b) && a.some((x) => x !== 0), 'random values repeat')
      return a.length
    })

    await check('sha256', async () => {
      const d = hex(await crypto.subtle.digest('SHA-256', bytes('abc')))
      assert(d === 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad', 'SHA-256 ' + d)
      return d
    })

    await check('pbkdf2', async () => {
      const key = await crypto.subtle.importKey('raw', bytes('password'), 'PBKDF2', false, ['deriveBits'])
      const bits = await crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: bytes('salt'), iterations: 2 }, key, 256)
      const h = hex(bits)
      assert(h === 'ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43', 'PBKDF2 ' + h)
      return h
    })

    await check('hkdf', async () => {
      // RFC 5869, test case 1.
      const ikm = unhex('0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b')
      const key = await crypto.subtle.importKey('raw', ikm, 'HKDF', false, ['deriveBits'])
      const bits = await crypto.subtle.deriveBits(
        { name: 'HKDF', hash: 'SHA-256', salt: unhex('000102030405060708090a0b0c'), info: unhex('f0f1f2f3f4f5f6f7f8f9') }, key, 336)
      const h = hex(bits)
      assert(h === '3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865', 'HKDF ' + h)
      return h
    })

    await check('aesGcm', async () => {
      const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])
      const iv = crypto.getRandomValues(new Uint8Array(12))
      const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: bytes('aad') }, key, bytes('secret'))
      const opened = await crypto.subtle.decrypt({ name: 'AES-GCM', iv, additionalData: bytes('aad') }, key, sealed)
      assert(new TextDecoder().decode(opened) === 'secret', 'AES-GCM round trip')
      const tampered = new Uint8Array(sealed)
      tampered[0] ^= 1
      let refused = false
      try { await crypto.subtle.decrypt({ name: 'AES-GCM', iv, additionalData: bytes('aad') }, key, tampered) } catch { refused = true }
      assert(refused, 'AES-GCM accepted a tampered ciphertext')
      return true
    })

    await check('indexedDbKey', async () => {
      // A non-extractable key kept in IndexedDB; after a restart it still opens what it sealed.
      if (phase === 'write') {
        const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])
        const iv = crypto.getRandomValues(new Uint8Array(12))
        const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, bytes('kept across restarts'))
        await dbPut('key', key)
        await dbPut('sealed', { iv, sealed: new Uint8Array(sealed) })
      }
      const key = await dbGet('key')
      assert(key instanceof CryptoKey, 'no CryptoKey in IndexedDB')
      assert(key.extractable === false, 'the stored key became extractable')
      let exported = true
      try { await crypto.subtle.exportKey('raw', key) } catch { exported = false }
      assert(!exported, 'a non-extractable key was exported')
      const { iv, sealed } = await dbGet('sealed')
      const opened = new TextDecoder().decode(await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, sealed))
      assert(opened === 'kept across restarts', 'stored key opened ' + opened)
      return opened
    })

    await check('indexedDb', async () => {
      if (phase === 'write') await dbPut('note', { id: 'n1', text: 'persisted' })
      const v = await dbGet('note')
      assert(v && v.text === 'persisted', 'IndexedDB row ' + JSON.stringify(v))
      return v.text
    })

    await check('webLocks', async () => {
      const name = await navigator.locks.request('ml-capability', async (lock) => lock.name)
      assert(name === 'ml-capability', 'lock name ' + name)
      return name
    })

    await check('broadcastChannel', () => new Promise((resolve, reject) => {
      const a = new BroadcastChannel('ml-capability')
      const b = new BroadcastChannel('ml-capability')
      const t = setTimeout(() => reject(new Error('no message')), 30000)
      b.onmessage = (e) => { clearTimeout(t); a.close(); b.close(); resolve(e.data) }
      a.postMessage('hello')
    }))

    await check('corsFetch', async () => {
      const r = await fetch(corsOrigin + '/probe', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"x":1}' })
      assert(r.ok, 'status ' + r.status)
      return await r.text()
    })

    await check('worker', () => new Promise((resolve, reject) => {
      const url = URL.createObjectURL(new Blob(['onmessage = (e) => postMessage(e.data * 2)'], { type: 'text/javascript' }))
      const w = new Worker(url)
      const t = setTimeout(() => reject(new Error('worker did not answer')), 30000)
      w.onmessage = (e) => { clearTimeout(t); w.terminate(); resolve(e.data) }
      w.onerror = (e) => { clearTimeout(t); reject(new Error('worker error ' + e.message)) }
      w.postMessage(21)
    }))

    await check('assetProtocol', async () => {
      // A picture in the home folder loads through the asset protocol; a key file does not.
      const load = (path) => new Promise((resolve) => {
        const img = new Image()
        img.onload = () => resolve(img.naturalWidth)
        img.onerror = () => resolve('refused')
        img.src = window.__FW__.convertFileSrc(path)
      })
      return {
        picture: await load(home + '/Pictures/cat.png'),
        sshKey: await load(home + '/.ssh/id.png'),
        throughDots: await load(home + '/Pictures/../.ssh/id.png'),
        throughLink: await load(home + '/Pictures/link.png'),
      }
    })

    await check('appCommands', async () => {
      const fw = window.__FW__
      const out = {
        canSelfUpdate: await fw.invoke('can_self_update'),
        isScoopInstall: await fw.invoke('is_scoop_install'),
      }
      const rejection = async (cmd, args) => { try { await fw.invoke(cmd, args); return 'answered' } catch (e) { return String(e) } }
      out.missingKey = await rejection('set_capture_block', {})
      out.unknown = await rejection('Can_self_update', {})
      out.asyncUnavailable = await rejection('print_html', { html: '', jobName: '' })
      return out
    })

    await check('clipboard', async () => {
      // The copy buttons call writeText from a click handler; the desktop clipboard must
      // then hold the text. Also: writeText outside a gesture, and readText of the page's
      // own copy and of text another program put on the clipboard.
      const fw = window.__FW__
      const desktopText = () => fw.invoke('plugin:capability|clipboard_text')
      const out = {}
      out.withoutGesture = await settled(navigator.clipboard.writeText(clipboardText + '-without-gesture'))
      out.desktopAfterWithoutGesture = await desktopText()

      const button = document.createElement('button')
      button.textContent = 'Copy'
      button.style.cssText = 'position:fixed;left:10px;top:10px;width:120px;height:40px;z-index:2147483647'
      document.body.appendChild(button)
      const clickOn = async (handler) => {
        const clicked = new Promise((resolve) => button.addEventListener('click', (e) => resolve(handler(e)), { once: true }))
        const r = button.getBoundingClientRect()
        await fw.invoke('plugin:capability|click', { x: r.left + r.width / 2, y: r.top + r.height / 2 })
        return within(clicked, 30000, 'the click never reached the page')
      }
      const write = await clickOn((e) => ({ trusted: e.isTrusted, result: settled(navigator.clipboard.writeText(clipboardText)) }))
      out.clickTrusted = write.trusted
      out.withGesture = await write.result
      out.desktopAfterGesture = await desktopText()
      out.readWithGesture = await (await clickOn(() => ({ result: settled(navigator.clipboard.readText()) }))).result
      out.readWithoutGesture = await settled(navigator.clipboard.readText())
      await fw.invoke('plugin:capability|set_clipboard_text', { text: clipboardText + '-from-elsewhere' })
      out.readForeignWithGesture = await (await clickOn(() => ({ result: settled(navigator.clipboard.readText()) }))).result
      out.readForeignWithoutGesture = await settled(navigator.clipboard.readText())
      out.permissionRequests = await fw.invoke('plugin:capability|permission_requests')
      button.remove()
      return out
    })
  }

  window.addEventListener('load', () => {
    run().finally(() => window.__FW__.invoke('plugin:capability|report', { results }))
  })
})()
