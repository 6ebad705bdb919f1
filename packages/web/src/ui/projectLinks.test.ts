import { describe, expect, it } from 'vitest'
import { newBugUrl } from './projectLinks'

describe('bug report address', () => {
  it('fills in the version and the platform when known', () => {
    const linux = new URL(newBugUrl('linux'))
    expect(linux.pathname.endsWith('/issues/new')).toBe(true)
    expect(Object.fromEntries(linux.searchParams)).toEqual({ template: 'bug_report.yml', version: '0.727.0', where: 'Linux app' })
    expect(new URL(newBugUrl('desktop')).searchParams.has('where')).toBe(false)
  })
})
