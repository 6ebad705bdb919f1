// Where the sign-in keeps what must not outlive an untrusted device: the stored phrase and the
// service session. On a trusted device ("marrowleaf.trusted" = "1") it is localStorage and
// survives restarts; otherwise sessionStorage, gone with the window. Writes go to the one
// and remove the other's copy; reads prefer sessionStorage. In demo mode the service's
// "sb-" keys live in page memory only.
import { demoKey, isDemo } from '@/lib/demo'
import { logAuthEvent } from '@/store/db'
import { readPref, writePref } from '@/lib/localPrefs'
import { PHRASE_KEY } from '@/security/pinRecords'

export const TRUSTED_KEY = 'marrowleaf.trusted'
/** "1" while the stored session came from an OAuth sign-in (kept beside the phrase). */
export const OAUTH_ACTIVE_KEY = 'marrowleaf.oauth.active'

const isServiceKey = (key: string) => key.startsWith('sb-')
const memory = new Map<string, string>()

function storage(name: 'local' | 'session'): Storage | null {
  try {
    return name === 'local' ? localStorage : sessionStorage
  } catch {
    return null
  }
}

function read(name: 'local' | 'session', key: string): string | null {
  try {
    return storage(name)?.getItem(key) ?? null
  } catch {
    return null
  }
}

function remove(name: 'local' | 'session', key: string): void {
  try {
    storage(name)?.removeItem(key)
  } catch {
    /* storage refused */
  }
}

export function isTrustedDevice(): boolean {
  return readPref(TRUSTED_KEY) === '1'
}

/** The storage facade of the service session and the stored phrase. */
export const sessionStore = {
  getItem(key: string): string | null {
    if (isDemo() && isServiceKey(key)) return memory.get(key) ?? null
    return read('session', key) ?? read('local', key)
  },
  setItem(key: string, value: string): void {
    if (isDemo() && isServiceKey(key)) {
      memory.set(key, value)
      return
    }
    const [target, other] = isTrustedDevice() ? (['local', 'session'] as const) : (['session', 'local'] as const)
    try {
      const store = storage(target)
      if (!store) throw new Error('storage unavailable')
      store.setItem(key, value)
      remove(other, key)
    } catch {
      logAuthEvent('storage:setItem-dropped', { key: key.startsWith('sb-') ? 'sb-session' : key })
    }
  },
  removeItem(key: string): void {
    memory.delete(key)
    remove('local', key)
    remove('session', key)
  },
}

/** Keys of the session store that live in either storage (moved when the trust choice changes). */
function sessionStoreKeys(): string[] {
  const keys = new Set<string>([demoKey(PHRASE_KEY), demoKey(OAUTH_ACTIVE_KEY)])
  for (const name of ['local', 'session'] as const) {
    const s = storage(name)
    try {
      for (let i = 0; s && i < s.length; i++) {
        const k = s.key(i)
        if (k && isServiceKey(k)) keys.add(k)
      }
    } catch {
      /* storage refused */
    }
  }
  return [...keys]
}

/** Stores the trust choice and moves what the session store holds to the matching storage. */
export function setTrustedDevice(trusted: boolean): void {
  writePref(TRUSTED_KEY, trusted ? '1' : '0')
  for (const key of sessionStoreKeys()) {
    if (isDemo() && isServiceKey(key)) continue
    const value = sessionStore.getItem(key)
    if (value !== null) sessionStore.setItem(key, value)
  }
}

/** A recovery phrase (wrapped or, from earlier versions, plain) is stored on this device. */
export function hasPhraseStored(): boolean {
  return sessionStore.getItem(demoKey(PHRASE_KEY)) !== null
}

/** Every "sb-" key of both storages (and of the demo memory) removed. */
export function removeServiceSessions(): void {
  memory.clear()
  for (const name of ['local', 'session'] as const) {
    const s = storage(name)
    try {
      for (let i = (s?.length ?? 0) - 1; s && i >= 0; i--) {
        const k = s.key(i)
        if (k && isServiceKey(k)) s.removeItem(k)
      }
    } catch {
      /* storage refused */
    }
  }
}

/**
 * sessionStorage: "1" when the phrase of this tab's sign-in was typed in (the onboarding's
 * import step), so the first sync can tell such a phrase that opened an empty account.
 */
export const PHRASE_IMPORT_KEY = 'marrowleaf.phraseImport'
