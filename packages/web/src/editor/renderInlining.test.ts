import { describe, expect, it, vi } from 'vitest'
import { inlineFavicons, inlineStoredPictures } from './renderInlining'

const ORIGIN = 'https://app.example'

function fakeFetch(table: Record<string, { type: string; body: string } | null>) {
  return vi.fn(async (address: string | URL | Request) => {
    const hit = table[String(address)]
    if (!hit) return new Response('no', { status: 404 })
    return new Response(new Blob([hit.body], { type: hit.type }))
  }) as unknown as typeof fetch & ReturnType<typeof vi.fn>
}

describe('inlineStoredPictures', () => {
  it('replaces pictures on our origin, each fetched once, and keeps the rest', async () => {
    const fetcher = fakeFetch({ [`${ORIGIN}/p/a.png`]: { type: 'image/png', body: 'A' } })
    const md = '![a](/p/a.png) ![a again](/p/a.png) ![x](https://other.example/x.png) ![m](ml:img/abc) ![d](data:image/png;base64,QQ==) ![gone](/p/missing.png) ![s](//evil.example/a.png)'
    const out = await inlineStoredPictures(md, Infinity, { origin: ORIGIN, fetcher })
    expect(out).toBe(
      '![a](data:image/png;base64,QQ==) ![a again](data:image/png;base64,QQ==) ![x](https://other.example/x.png) ![m](ml:img/abc) ![d](data:image/png;base64,QQ==) ![gone](/p/missing.png) ![s](//evil.example/a.png)',
    )
    expect(fetcher).toHaveBeenCalledTimes(2)
  })

  it('skips a replacement that would pass the maximum length', async () => {
    const fetcher = fakeFetch({ [`${ORIGIN}/big.png`]: { type: 'image/png', body: 'x'.repeat(300) } })
    const md = '![b](/big.png)'
    expect(await inlineStoredPictures(md, 100, { origin: ORIGIN, fetcher })).toBe(md)
  })
})

describe('inlineFavicons', () => {
  it('takes icons of accepted types only', async () => {
    const fetcher = fakeFetch({
      '/favicon?domain=a.example': { type: 'image/png', body: 'P' },
      '/favicon?domain=b.example': { type: 'image/svg+xml', body: '<svg onload=alert(1)>' },
    })
    const html = '<img src="/favicon?domain=a.example" alt=""><img src="/favicon?domain=b.example" alt=""><img src="/favicon?domain=c.example" alt="">'
    expect(await inlineFavicons(html, fetcher)).toBe(
      '<img src="data:image/png;base64,UA==" alt=""><img src="/favicon?domain=b.example" alt=""><img src="/favicon?domain=c.example" alt="">',
    )
  })
})
