// Addresses that could run code when followed. Browsers drop whitespace and
// control characters inside a scheme (" java\tscript:"), so the test looks at
// the address without any of them.
const STRIPPED = /[\s\u0000-\u001f\u007f-\u009f]+/g
const SCRIPT_SCHEME = /^(?:javascript|vbscript|data):/i

/** The address without whitespace and control characters, as a browser reads its scheme. */
export function schemeView(address: string): string {
  return address.replace(STRIPPED, '')
}

/**
 * A protocol-relative address ("//host/x"; browsers read "\\" as "/" there): it
 * names another host although it has no scheme, so a picture there would be fetched.
 */
export function isProtocolRelative(address: string): boolean {
  return /^[\\/]{2}/.test(schemeView(address))
}

/** A javascript:, vbscript: or data: address, however it is spaced. */
export function isScriptAddress(address: string): boolean {
  return SCRIPT_SCHEME.test(schemeView(address))
}

/** An address the link mark may keep: anything but script addresses and stored media. */
export function isKeepableLinkAddress(address: string | undefined | null): boolean {
  if (!address) return false
  const view = schemeView(address)
  return !SCRIPT_SCHEME.test(view) && !/^ml:/i.test(view)
}
