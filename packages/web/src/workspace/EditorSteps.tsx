// The editor header's previous and next arrows: through the tabs while tabs are shown and there
// are some, else through the displayed list. Each does what its key does.
import { CaretLeft, CaretRight } from '@phosphor-icons/react'
import { useContext } from 'react'
import { useTranslation } from 'react-i18next'
import { useActiveSpace } from '@/account/spaces'
import { IconButton } from '@/ui/Button'
import { shortcutLabel } from './shortcutMatch'
import { type TabsController, TabsContext, useTabs } from './tabsController'
import { listNeighbour, stepInList } from './workspaceKeys'
import { type WorkspaceStore, useWorkspaceState } from './workspaceStore'

export function EditorSteps({ store }: { store: WorkspaceStore }) {
  const tabs = useContext(TabsContext)
  return tabs ? <TabAwareSteps store={store} tabs={tabs} /> : <ListSteps store={store} />
}

function TabAwareSteps({ store, tabs }: { store: WorkspaceStore; tabs: TabsController }) {
  // The strip, the open item and the space decide what the arrows reach.
  useTabs(tabs)
  useWorkspaceState(store)
  useActiveSpace()
  const steps = tabs.tabSteps()
  if (!steps.on) return <ListSteps store={store} />
  return <StepButtons kind="tabs" previous={steps.enabled} next={steps.enabled} step={(by) => tabs.stepTab(by)} />
}

function ListSteps({ store }: { store: WorkspaceStore }) {
  const { selectedId, view } = useWorkspaceState(store)
  const rows = store.list()
  return (
    <StepButtons
      kind="list"
      previous={!!listNeighbour(rows, selectedId, view, -1)}
      next={!!listNeighbour(rows, selectedId, view, 1)}
      step={(by) => stepInList(store, by)}
    />
  )
}

function StepButtons({ kind, previous, next, step }: { kind: 'tabs' | 'list'; previous: boolean; next: boolean; step(by: 1 | -1): void }) {
  const { t } = useTranslation(['common', 'media'])
  const tabsKind = kind === 'tabs'
  return (
    <div data-testid="editor-steps" data-kind={kind} className="flex shrink-0 items-center">
      <IconButton
        label={tabsKind ? t('common:palette.commands.previousTab') : t('media:viewer.previous')}
        keys={shortcutLabel(tabsKind ? 'previousTab' : 'previousInList')}
        icon={CaretLeft}
        className="rtl:rotate-180"
        disabled={!previous}
        onClick={() => step(-1)}
      />
      <IconButton
        label={tabsKind ? t('common:palette.commands.nextTab') : t('media:viewer.next')}
        keys={shortcutLabel(tabsKind ? 'nextTab' : 'nextInList')}
        icon={CaretRight}
        className="rtl:rotate-180"
        disabled={!next}
        onClick={() => step(1)}
      />
    </div>
  )
}
