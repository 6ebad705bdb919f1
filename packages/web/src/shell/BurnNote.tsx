// The reader of self-destructing shares; a placeholder until burn shares are built.
import { ScreenPlaceholder } from '@/ui/ScreenPlaceholder'

export default function BurnNote() {
  return <ScreenPlaceholder screen="burnNote" />
}
