// The settings window as the workspace shows it: opened and closed through the workspace
// store's request, with the listed sections of this device. The window's code loads on first open.
import { lazy, Suspense, useMemo } from 'react'
import { isDemo } from '@/lib/demo'
import { isDesktop } from '@/native/bridge'
import { securityHost } from '@/security/securityHost'
import { type WorkspaceStore, useWorkspaceState } from '@/workspace/workspaceStore'
import type { SectionId, ShownEnv } from './registry'
import { listedSections, useSettingsPanesRevision } from './sections'

const SettingsWindow = lazy(() => import('./SettingsWindow').then((m) => ({ default: m.SettingsWindow })))

/** Whether the device has a keyboard worth a shortcut sheet: not a touch-only device. */
function hasKeyboard(): boolean {
  return typeof matchMedia !== 'function' || !matchMedia('(hover: none) and (pointer: coarse)').matches
}

export function shownEnv(): ShownEnv {
  const extension = false
  return {
    keyboard: hasKeyboard(),
    paneLayout: typeof window === 'undefined' || window.innerWidth >= 768,
    realAccount: !isDemo(),
    desktopApp: isDesktop(),
    captureBlock: securityHost().canBlockCapture(),
    extension,
    extensionAccount: extension && !isDemo(),
  }
}

export function SettingsHost({ store }: { store: WorkspaceStore }) {
  const { settingsRequest: request } = useWorkspaceState(store)
  const revision = useSettingsPanesRevision()
  const env = useMemo(shownEnv, [request]) // eslint-disable-line react-hooks/exhaustive-deps
  const sections = useMemo(
    () => listedSections((id) => (id === 'hotkeys' ? env.keyboard : id === 'browser' ? env.extension : true)),
    [revision, env], // eslint-disable-line react-hooks/exhaustive-deps
  )
  if (!request) return null
  const section = sections.find((s) => s.id === request.section)?.id as SectionId | undefined
  return (
    <Suspense fallback={null}>
      {/* Another request while open (such as "?" over the window) opens the window afresh. */}
      <SettingsWindow
        key={JSON.stringify(request)}
        categories={sections}
        env={env}
        {...(section ? { initialCategory: section } : {})}
        {...(request.entry ? { initialSetting: { id: request.entry, ...(request.tab ? { tab: request.tab } : {}), flash: true } } : request.tab ? { initialSetting: { id: `section.${request.section}`, tab: request.tab, flash: false } } : {})}
        solo={!!request.solo && !!section}
        onClose={() => store.closeSettings()}
      />
    </Suspense>
  )
}
