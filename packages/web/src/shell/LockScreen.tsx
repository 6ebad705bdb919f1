// The app-lock screen; a placeholder until the lock screen is built.
import { ScreenPlaceholder } from './ScreenPlaceholder'

export default function LockScreen(_props: { onUnlock?: (phrase: string, recover: boolean) => Promise<boolean> }) {
  return <ScreenPlaceholder screen="lockScreen" />
}
