// What the security dialog needs from higher up: the screen-capture block of the shell and
// whether the phrase is still kept in plain. The shell plugs these in at start; until it
// does, capture cannot be blocked and no plain phrase is reported.
export interface SecurityHost {
  /** The platform can keep the window out of screen capture (never on Linux or the web). */
  canBlockCapture(): boolean
  captureBlocked(): boolean
  setCaptureBlocked(on: boolean): void
  /** A phrase is stored unwrapped, left so by an earlier version. */
  isPlainStoredPhrase(): boolean
}

const defaults: SecurityHost = {
  canBlockCapture: () => false,
  captureBlocked: () => false,
  setCaptureBlocked: () => {},
  isPlainStoredPhrase: () => false,
}

let host: SecurityHost = defaults

export function setSecurityHost(next: Partial<SecurityHost>): void {
  host = { ...host, ...next }
}

export function securityHost(): SecurityHost {
  return host
}
