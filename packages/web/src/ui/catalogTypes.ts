// The shape of the developer catalogue's index (written by scripts/genCatalogIndex.mjs).

export interface CatalogFlow {
  id: string
  name: string
  /** The menu path that reaches the flow. */
  path: string
  source: string[]
  scope: string
}

export interface CatalogSite {
  id: string
  name: string
  /** A website route. */
  path: string
  source: string[]
  status: string
  gap: string
}

export interface CatalogSetting {
  /** The settings-search id ("section.images", "about.feedback"). */
  id: string
  name: string
  /** "Settings > section > label". */
  path: string
  /** Where its row is anchored, "file:line". */
  source: string[]
  gate: string
  status: string
}

export interface CatalogWindow {
  file: string
  line: number
  kind: 'shared-modal' | 'custom-dialog' | 'custom-backdrop' | 'shared-popover'
  component: string
  title: string | null
  size: string | null
  close: string | null
}

export interface CatalogIndex {
  scope: string
  flows: CatalogFlow[]
  reuse: unknown[]
  sites: CatalogSite[]
  settings: CatalogSetting[]
  windows: CatalogWindow[]
}
