// The onboarding flow; a placeholder until it is built.
import { ScreenPlaceholder } from '@/shell/ScreenPlaceholder'

export default function Onboarding(_props: { onEnter?: () => void }) {
  return <ScreenPlaceholder screen="onboarding" />
}
