// The web build carries the page policy as a meta policy, so a host that serves it as plain
// files still gives it one. The policy's one source is config/page-policy.json, which the
// native host builds in and serves as a header; "$NAME" sources are the deployment's values
// (as the build's VITE_* settings), and directives a meta policy cannot carry are left out.
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import type { Plugin } from 'vite'
import { MAKER_SYNC_ORIGIN } from './src/lib/serviceConfig.ts'

export const PAGE_POLICY_FILE = fileURLToPath(new URL('../../config/page-policy.json', import.meta.url))

/** Honoured only in a header: a meta policy with one of them is partly ignored. */
export const HEADER_ONLY_DIRECTIVES = new Set(['frame-ancestors', 'report-uri', 'report-to', 'sandbox'])

export type PolicyValues = Record<'WEB_ORIGIN' | 'SYNC_ORIGIN' | 'RELEASE_HOST', string | undefined>

/** The policy text of the file for these values, in the native host's form ("; " and single spaces). */
export function metaPolicy(directives: string[][], values: PolicyValues): string {
  return directives
    .filter(([name]) => !HEADER_ONLY_DIRECTIVES.has(name))
    .map(([name, ...sources]) => {
      const filled = sources.map((s) => {
        if (!s.startsWith('$')) return s
        const key = s.slice(1)
        if (!(key in values)) throw new Error(`${PAGE_POLICY_FILE}: unknown value ${s}`)
        return values[key as keyof PolicyValues]?.trim() ?? ''
      })
      return [name, ...filled.filter(Boolean)].join(' ')
    })
    .join('; ')
}

export function buildPolicyValues(env: NodeJS.ProcessEnv = process.env): PolicyValues {
  return {
    WEB_ORIGIN: env.VITE_WEB_ORIGIN,
    SYNC_ORIGIN: env.VITE_SYNC_ORIGIN?.trim() || MAKER_SYNC_ORIGIN,
    RELEASE_HOST: env.VITE_RELEASE_HOST,
  }
}

const CHARSET = /<meta charset="UTF-8"\s*\/?>\s*/i

// Right after the character set (which must stay within the page's first bytes) and before
// every script and link, also those other plugins put first in the head.
export function withMetaPolicy(html: string, policy: string): string {
  const content = policy.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/'/g, '&#39;')
  const head = /<head>\s*/i.exec(html)
  if (!head || !CHARSET.test(html)) throw new Error('the page has no <head> with <meta charset="UTF-8">')
  const rest = html.slice(head.index + head[0].length).replace(CHARSET, '')
  return `${html.slice(0, head.index)}<head>\n    <meta charset="UTF-8" />\n    <meta http-equiv="Content-Security-Policy" content="${content}">\n    ${rest}`
}

export const pagePolicy: Plugin = {
  name: 'ml-page-policy',
  apply: 'build',
  transformIndexHtml: {
    order: 'post',
    handler(html) {
      const directives = JSON.parse(readFileSync(PAGE_POLICY_FILE, 'utf8')) as string[][]
      return withMetaPolicy(html, metaPolicy(directives, buildPolicyValues()))
    },
  },
}
