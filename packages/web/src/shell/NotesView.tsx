// The workspace; a placeholder until the workspace frame is built.
import { ScreenPlaceholder } from './ScreenPlaceholder'

export default function NotesView() {
  return <ScreenPlaceholder screen="workspace" />
}
