#!/usr/bin/env node
// Packs a built front end into the table that is linked into the executable:
//   <name>.bin  every file as one complete Brotli stream, back to back
//   <name>.S    the blob, pulled in with .incbin (keeps the C++ compile small)
//   <name>.cpp  the index: sorted keys with offsets and sizes, the sorted script
//               hashes and each page's inline-script hashes
//
// usage: pack-assets.mjs --dir DIST --out-dir DIR --name SYMBOL [--quality 0-11]

import { createHash } from 'node:crypto'
import { mkdirSync, readdirSync, readFileSync, writeFileSync, renameSync } from 'node:fs'
import { join, relative, resolve, sep } from 'node:path'
import { promisify } from 'node:util'
import { brotliCompress, constants as zc } from 'node:zlib'

const compress = promisify(brotliCompress)

function parseArgs(argv) {
  const args = { quality: 11 }
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i]
    const value = argv[i + 1]
    if (value === undefined) throw new Error(`missing value for ${key}`)
    if (key === '--dir') args.dir = resolve(value)
    else if (key === '--out-dir') args.outDir = resolve(value)
    else if (key === '--name') args.name = value
    else if (key === '--quality') args.quality = Number(value)
    else throw new Error(`unknown option ${key}`)
  }
  if (!args.dir || !args.outDir || !args.name) {
    throw new Error('usage: pack-assets.mjs --dir DIST --out-dir DIR --name SYMBOL [--quality N]')
  }
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(args.name)) throw new Error(`bad symbol name ${args.name}`)
  if (!(args.quality >= 0 && args.quality <= 11)) throw new Error('quality must be 0 to 11')
  return args
}

function listFiles(dir) {
  const out = []
  const walk = (d) => {
    for (const entry of readdirSync(d, { withFileTypes: true })) {
      const full = join(d, entry.name)
      if (entry.isDirectory()) walk(full)
      else if (entry.isFile()) out.push(full)
      else throw new Error(`not a regular file: ${full}`)
    }
  }
  walk(dir)
  return out
}

const byteOrder = (a, b) => Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'))

const sha256Source = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`

const isScript = (key) => key.endsWith('.js') || key.endsWith('.mjs')

// Data blocks (JSON, templates) are never executed, so the policy does not govern them.
const EXECUTED_TYPES = new Set(['', 'module', 'importmap', 'text/javascript', 'application/javascript',
  'text/ecmascript', 'application/ecmascript', 'speculationrules'])

// Hashes of the inline scripts of one page: the exact text between <script ...> and </script>
// of every script element without a src attribute whose type is executed.
function inlineScriptHashes(html) {
  const hashes = []
  const re = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi
  for (const m of html.matchAll(re)) {
    const attrs = m[1]
    if (/(^|\s)src\s*=/i.test(attrs)) continue
    const type = (/(?:^|\s)type\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(attrs) ?? [])
      .slice(1).find((v) => v !== undefined) ?? ''
    if (!EXECUTED_TYPES.has(type.trim().toLowerCase())) continue
    hashes.push(sha256Source(Buffer.from(m[2], 'utf8')))
  }
  return [...new Set(hashes)].sort(byteOrder)
}

// A C++ string literal holding the exact bytes of s.
function cxxString(s) {
  let out = '"'
  for (const b of Buffer.from(s, 'utf8')) {
    if (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f) out += String.fromCharCode(b)
    else out += '\\' + b.toString(8).padStart(3, '0')
  }
  return out + '"'
}

// Unchanged outputs keep their time stamps, so nothing downstream is rebuilt for them.
function writeIfChanged(path, content) {
  const bytes = Buffer.isBuffer(content) ? content : Buffer.from(content, 'utf8')
  let old = null
  try { old = readFileSync(path) } catch { /* first run */ }
  if (old && old.equals(bytes)) return
  writeFileSync(path + '.tmp', bytes)
  renameSync(path + '.tmp', path)
}

async function main() {
  const { dir, outDir, name, quality } = parseArgs(process.argv.slice(2))
  const files = listFiles(dir)
    .map((full) => ({ full, key: '/' + relative(dir, full).split(sep).join('/') }))
    .sort((a, b) => byteOrder(a.key, b.key))
  if (!files.some((f) => f.key === '/index.html')) throw new Error(`${dir} has no index.html`)

  const packed = await Promise.all(files.map(async ({ full, key }) => {
    const plain = readFileSync(full)
    const text = /\.(html|js|mjs|css|json|svg|txt|csv|md|map|webmanifest|xml)$/.test(key)
    const stream = await compress(plain, {
      params: {
        [zc.BROTLI_PARAM_QUALITY]: quality,
        [zc.BROTLI_PARAM_MODE]: text ? zc.BROTLI_MODE_TEXT : zc.BROTLI_MODE_GENERIC,
        [zc.BROTLI_PARAM_SIZE_HINT]: plain.length,
      },
    })
    return { key, plain, stream }
  }))

  let offset = 0
  const entries = packed.map((p) => {
    const e = { key: p.key, offset, size: p.stream.length, plainSize: p.plain.length }
    offset += p.stream.length
    return e
  })
  const scriptHashes = packed.filter((p) => isScript(p.key)).map((p) => sha256Source(p.plain)).sort(byteOrder)
  const pages = packed.filter((p) => p.key.endsWith('.html'))
    .map((p) => ({ key: p.key, hashes: inlineScriptHashes(p.plain.toString('utf8')) }))

  mkdirSync(outDir, { recursive: true })
  const blobPath = join(outDir, `${name}.bin`)
  writeIfChanged(blobPath, Buffer.concat(packed.map((p) => p.stream)))

  writeIfChanged(join(outDir, `${name}.S`), [
    '// Generated by pack-assets.mjs. Do not edit.',
    `\t.section .rodata.${name},"a"`,
    '\t.balign 16',
    `\t.globl ${name}_blob`,
    `\t.hidden ${name}_blob`,
    `\t.type ${name}_blob, @object`,
    `${name}_blob:`,
    `\t.incbin ${JSON.stringify(blobPath)}`,
    `\t.size ${name}_blob, . - ${name}_blob`,
    `\t.globl ${name}_blob_end`,
    `\t.hidden ${name}_blob_end`,
    `${name}_blob_end:`,
    '\t.byte 0',
    '\t.section .note.GNU-stack,"",@progbits',
    '',
  ].join('\n'))

  const lines = [
    '// Generated by pack-assets.mjs. Do not edit.',
    '#include "embedded_assets.hpp"',
    '',
    `extern "C" const unsigned char ${name}_blob[];`,
    `extern "C" const unsigned char ${name}_blob_end[];`,
    '',
    'namespace marrowleaf {',
    'namespace {',
    '',
    'constexpr AssetEntry kEntries[] = {',
    ...entries.map((e) => `    {${cxxString(e.key)}, ${e.offset}u, ${e.size}u, ${e.plainSize}u},`),
    '};',
    '',
  ]
  if (scriptHashes.length) {
    lines.push('constexpr std::string_view kScriptHashes[] = {',
      ...scriptHashes.map((h) => `    ${cxxString(h)},`), '};', '')
  }
  pages.forEach((page, i) => {
    if (page.hashes.length) {
      lines.push(`constexpr std::string_view kPage${i}Hashes[] = {`,
        ...page.hashes.map((h) => `    ${cxxString(h)},`), '};', '')
    }
  })
  lines.push('constexpr PageScriptHashes kPages[] = {',
    ...pages.map((page, i) => `    {${cxxString(page.key)}, ${page.hashes.length ? `kPage${i}Hashes` : '{}'}},`),
    '};', '', '}  // namespace', '',
    `const AssetTable& ${name}() {`,
    '  static const AssetTable table{',
    `      {${name}_blob, static_cast<std::size_t>(${name}_blob_end - ${name}_blob)},`,
    '      kEntries,',
    `      ${scriptHashes.length ? 'kScriptHashes' : '{}'},`,
    '      kPages,',
    '  };',
    '  return table;',
    '}',
    '',
    '}  // namespace marrowleaf',
    '')
  writeIfChanged(join(outDir, `${name}.cpp`), lines.join('\n'))
  console.log(`[assets] packed ${entries.length} files (${packed.reduce((n, p) => n + p.plain.length, 0)} bytes) into ${offset} bytes, ${scriptHashes.length} scripts`)
}

main().catch((err) => {
  console.error(`[assets] ${err.message}`)
  process.exit(1)
})
