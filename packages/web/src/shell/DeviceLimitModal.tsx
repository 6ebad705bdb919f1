// The device-limit dialog; a placeholder until the devices screens are built.
import { ScreenPlaceholder } from './ScreenPlaceholder'

export default function DeviceLimitModal() {
  return <ScreenPlaceholder screen="deviceLimit" />
}
