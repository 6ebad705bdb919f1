// The OAuth providers as the onboarding offers them: Apple first on Apple's own platforms.
import i18next from 'i18next'
import type { OAuthProvider } from '@/account/authState'
import { osName } from '@/account/devices'

export function providerOrder(os: string): OAuthProvider[] {
  return ['macOS', 'iPhone', 'iPad'].includes(os) ? ['apple', 'google', 'github'] : ['google', 'apple', 'github']
}

export function thisProviderOrder(): OAuthProvider[] {
  return providerOrder(osName(navigator.userAgent, navigator.platform, navigator.maxTouchPoints))
}

/** The provider's name for the texts, or null for one we do not know. */
export function providerName(provider: unknown): string | null {
  return provider === 'google' || provider === 'apple' || provider === 'github'
    ? i18next.t(`security:connectedAccounts.providers.${provider}`)
    : null
}
