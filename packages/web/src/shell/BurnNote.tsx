// The reader of self-destructing shares; a placeholder until burn shares are built.
import { ScreenPlaceholder } from './ScreenPlaceholder'

export default function BurnNote() {
  return <ScreenPlaceholder screen="burnNote" />
}
