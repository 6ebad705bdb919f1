// The page of the About window; a placeholder until the About window is built.
import { ScreenPlaceholder } from './ScreenPlaceholder'

export default function AboutWindow() {
  return <ScreenPlaceholder screen="about" />
}
