// @vitest-environment jsdom
// @vitest-environment-options {"url": "http://localhost:5173/?demo=1"}
// In demo mode the service's session never reaches storage.
import { expect, it } from 'vitest'
import { sessionStore, setTrustedDevice } from './sessionStore'

it('keeps the demo service session in page memory only', () => {
  setTrustedDevice(true)
  sessionStore.setItem('sb-demo-auth-token', 'session')
  expect(sessionStore.getItem('sb-demo-auth-token')).toBe('session')
  expect(localStorage.getItem('sb-demo-auth-token')).toBeNull()
  expect(sessionStorage.getItem('sb-demo-auth-token')).toBeNull()
  sessionStore.setItem('marrowleaf.phrase.demo', 'x')
  expect(localStorage.getItem('marrowleaf.phrase.demo')).toBe('x')
  sessionStore.removeItem('sb-demo-auth-token')
  expect(sessionStore.getItem('sb-demo-auth-token')).toBeNull()
})
