// The editor header's previous and next arrows: through the tabs while tabs are shown and there
// are some, else through the displayed list. Each does what its key does.
import { CaretLeft, CaretRight } from '@phosphor-icons/react'
import { useContext } from 'react'
import { useTranslation } from 'react-i18next'
import { useActiveSpace } from '@/account/spaces'
import { IconButton } from '@/ui/Button'
import { useListedRows } from './listedRows'
import { shortcutLabel } from '@/lib/shortcutMatch'
import { type TabsController, TabsContext, useTabs } from './tabsController'
import { listNeighbour, stepInList } from './listSteps'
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
  return <StepButtons kind="tabs" can={() => steps.enabled} step={(by) => tabs.stepTab(by)} />
}

function ListSteps({ store }: { store: WorkspaceStore }) {
  const { selectedId, view } = useWorkspaceState(store)
  const rows = useListedRows(store)
  return <StepButtons kind="list" can={(by) => !!listNeighbour(rows, selectedId, view, by)} step={(by) => stepInList(store, by)} />
}

// Each direction's label and key, through the tabs and through the list.
const DIRECTIONS = [
  { by: -1, icon: CaretLeft, tabs: ['common:palette.commands.previousTab', 'previousTab'], list: ['media:viewer.previous', 'previousInList'] },
  { by: 1, icon: CaretRight, tabs: ['common:palette.commands.nextTab', 'nextTab'], list: ['media:viewer.next', 'nextInList'] },
] as const

function StepButtons({ kind, can, step }: { kind: 'tabs' | 'list'; can(by: 1 | -1): boolean; step(by: 1 | -1): void }) {
  const { t } = useTranslation(['common', 'media'])
  return (
    <div data-testid="editor-steps" data-kind={kind} className="flex shrink-0 items-center">
      {DIRECTIONS.map(({ by, icon, ...named }) => {
        const [label, action] = named[kind]
        return <IconButton key={by} label={t(label)} keys={shortcutLabel(action)} icon={icon} className="rtl:rotate-180" disabled={!can(by)} onClick={() => step(by)} />
      })}
    </div>
  )
}
