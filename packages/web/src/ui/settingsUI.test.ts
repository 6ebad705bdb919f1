import { describe, expect, it } from 'vitest'
import { paneTabLayout } from './settingsUI'

describe('pane tabs', () => {
  const tab = (labelWidth: number, widestWordWidth = labelWidth) => ({ iconWidth: 16, labelWidth, widestWordWidth, paddingX: 16 })
  it('puts icons beside labels only when every tab has room', () => {
    // 16 + 6 + 60 + 16 = 98 per tab
    expect(paneTabLayout([tab(60), tab(60), tab(60)], 294)).toEqual({ row: true, tight: false })
    expect(paneTabLayout([tab(60), tab(61), tab(60)], 294)).toEqual({ row: false, tight: false })
  })
  it('is tight when even the widest words do not fit', () => {
    // max(16, 90) + 16 = 106 per tab
    expect(paneTabLayout([tab(150, 90), tab(150, 90)], 212)).toEqual({ row: false, tight: false })
    expect(paneTabLayout([tab(150, 90), tab(150, 90)], 211)).toEqual({ row: false, tight: true })
  })
})
