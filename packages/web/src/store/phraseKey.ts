// The storage key of the recovery phrase kept on the device, in a module of its own: the page's
// first script (store/startBootRead.ts) asks whether one is kept before the rest is loaded.
export const PHRASE_KEY = 'marrowleaf.phrase'

/** Whether a phrase is kept in either storage, as a signed-in device keeps it. */
export function phraseKept(): boolean {
  for (const storage of [() => localStorage, () => sessionStorage]) {
    try {
      if (storage().getItem(PHRASE_KEY) !== null) return true
    } catch {
      /* storage refused */
    }
  }
  return false
}
