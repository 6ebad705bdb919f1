// Shown when an OAuth sign-in cannot be completed; a placeholder until the sign-in provider is built.
import { ScreenPlaceholder } from './ScreenPlaceholder'

export default function OAuthHydrateFailed() {
  return <ScreenPlaceholder screen="oauthFailed" />
}
