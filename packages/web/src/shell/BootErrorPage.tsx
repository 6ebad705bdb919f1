// The page shown when drawing the screen fails anywhere below the root. It has
// no dependency that could fail in turn (no translations, no theme, no store):
// fixed English texts and its own colours by the system appearance.
import { Component, type ErrorInfo, type ReactNode, useRef, useState } from 'react'
import { ISSUES_URL } from '@/lib/demo'
import { redactPhrase } from '@/lib/redact'
import { APP_VERSION } from '@/lib/version'

const DARK = { bg: '#171514', card: '#23211E', line: '#302D29', text: '#D9D4CC', dim: '#958E84', link: '#4A90D9' }
const LIGHT = { bg: '#F5F5F5', card: '#FFFFFF', line: '#D9D9D9', text: '#1F1F1F', dim: '#6B6B6B', link: '#1D4ED8' }

function prefersLight(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: light)').matches
}

/** The details block: version, browser, the error and its stack, one per line. */
export function bootErrorDetails(error: unknown): string {
  const e = error instanceof Error ? error : new Error(String(error))
  const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent
  return redactPhrase(
    [`Marrowleaf ${APP_VERSION}`, agent, `${e.name}: ${e.message}`, e.stack || '(no stack)'].join('\n'),
  )
}

export function BootErrorPage({ error }: { error: unknown }) {
  const c = prefersLight() ? LIGHT : DARK
  const details = bootErrorDetails(error)
  const pre = useRef<HTMLPreElement>(null)
  const [copyLabel, setCopyLabel] = useState('Copy details')

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(details)
      setCopyLabel('Copied')
    } catch {
      const block = pre.current
      const selection = window.getSelection()
      if (block && selection) {
        const range = document.createRange()
        range.selectNodeContents(block)
        selection.removeAllRanges()
        selection.addRange(range)
      }
      setCopyLabel('Selected, now copy it')
    }
  }

  const button = {
    background: c.card,
    color: c.text,
    border: `1px solid ${c.line}`,
    borderRadius: 8,
    padding: '8px 14px',
    font: 'inherit',
    cursor: 'pointer',
  }
  return (
    <div
      role="alert"
      style={{
        minHeight: '100vh',
        boxSizing: 'border-box',
        padding: 24,
        background: c.bg,
        color: c.text,
        font: '15px system-ui, -apple-system, "Segoe UI", sans-serif',
      }}
    >
      <div style={{ maxWidth: 640, margin: '0 auto' }}>
        <h1 style={{ fontSize: 22, margin: '24px 0 12px' }}>Marrowleaf could not start</h1>
        <p style={{ lineHeight: 1.5 }}>
          Something failed while the screen was being drawn. Your notes are untouched. Copy the details below into a
          bug report and we will fix it.
        </p>
        <pre
          ref={pre}
          data-testid="boot-error-details"
          style={{
            background: c.card,
            border: `1px solid ${c.line}`,
            borderRadius: 8,
            padding: 12,
            fontSize: 12,
            whiteSpace: 'pre-wrap',
            overflowWrap: 'anywhere',
            userSelect: 'text',
          }}
        >
          {details}
        </pre>
        <div style={{ display: 'flex', gap: 8, margin: '12px 0' }}>
          <button type="button" style={button} onClick={() => void copy()}>
            {copyLabel}
          </button>
          <button type="button" style={button} onClick={() => location.reload()}>
            Reload
          </button>
        </div>
        <p style={{ color: c.dim }}>
          Report it at{' '}
          <a href={ISSUES_URL} target="_blank" rel="noopener noreferrer" style={{ color: c.link }}>
            {ISSUES_URL}
          </a>
        </p>
      </div>
    </div>
  )
}

/** Catches render failures anywhere below it and shows `BootErrorPage`. */
export class BootErrorBoundary extends Component<{ children: ReactNode }, { error: unknown }> {
  state: { error: unknown } = { error: null }

  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? new Error('unknown render failure') }
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    const text = error instanceof Error ? `${error.name}: ${error.message}` : String(error)
    console.error('[boot] render failed', redactPhrase(text), redactPhrase(info.componentStack ?? ''))
  }

  render() {
    return this.state.error ? <BootErrorPage error={this.state.error} /> : this.props.children
  }
}
