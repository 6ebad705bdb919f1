// The page of the About window; a placeholder until the About window is built.
import { ScreenPlaceholder } from '@/ui/ScreenPlaceholder'

export default function AboutWindow() {
  return <ScreenPlaceholder screen="about" />
}
