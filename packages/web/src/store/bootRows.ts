// The key-value rows the start-up's sign-in reads from the local database, in a module of its
// own: the page's first script (store/startBootRead.ts) asks for them ahead of the main bundle,
// before the notes, so the sign-in never waits behind the notes' read.
export const WRAP_KEY_ROW = 'phraseWrapKey'
export const OWNER_ROW = 'ownerPubkey'
export const ACCOUNT_FLAGS_ROW = 'accountFlags'

export const BOOT_KV_ROWS = [WRAP_KEY_ROW, OWNER_ROW, ACCOUNT_FLAGS_ROW] as const
