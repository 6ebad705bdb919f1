// Signed challenges sent to the sync service: Ed25519 over the UTF-8 bytes of
// fixed messages. Each signer returns the 64-byte signature; senders hex it.
import { ed25519 } from '@noble/curves/ed25519.js'
import { utf8ToBytes } from './encoding'

async function sign(privateKey: Uint8Array, message: string): Promise<Uint8Array> {
  return ed25519.sign(utf8ToBytes(message), privateKey)
}

export function signLinkChallenge(privateKey: Uint8Array, authUid: string): Promise<Uint8Array> {
  return sign(privateKey, `link:${authUid}`)
}

export function signDeviceRegisterChallenge(privateKey: Uint8Array, authUid: string, deviceId: string): Promise<Uint8Array> {
  return sign(privateKey, `register-device:${authUid}:${deviceId}`)
}

export function signDeviceRevokeChallenge(privateKey: Uint8Array, authUid: string, targetDeviceId: string): Promise<Uint8Array> {
  return sign(privateKey, `revoke-device:${authUid}:${targetDeviceId}`)
}

export function signDeleteAccountChallenge(privateKey: Uint8Array, authUid: string): Promise<Uint8Array> {
  return sign(privateKey, `delete-account:${authUid}`)
}

export function signCustodialReleaseChallenge(privateKey: Uint8Array, authUid: string): Promise<Uint8Array> {
  return sign(privateKey, `delete-custodial-phrase:${authUid}`)
}

export function signCustodialAdoptChallenge(privateKey: Uint8Array, authUid: string): Promise<Uint8Array> {
  return sign(privateKey, `store-custodial-phrase:${authUid}`)
}

export function signAccountLoginsChallenge(
  privateKey: Uint8Array,
  nonceId: string,
  authUid: string,
  sessionId: string,
  pubkey: string,
  operation: string,
  bodyDigest: string,
): Promise<Uint8Array> {
  return sign(privateKey, `account-logins:${nonceId}:${authUid}:${sessionId}:${pubkey}:${operation}:${bodyDigest}`)
}
