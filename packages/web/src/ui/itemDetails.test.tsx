// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import i18n from '@/i18n/i18n'
import {
  CopyDetailAction, DetailRow, DetailSection, ExternalLink, ItemFormFooter, VaultFieldAction, VaultFormActions,
  type VaultFormActionsProps,
} from './itemDetails'

afterEach(() => {
  cleanup()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const buttonNames = (root: HTMLElement) => [...root.querySelectorAll('button')].map((b) => b.textContent)

describe('VaultFormActions', () => {
  it.each<[Partial<VaultFormActionsProps>, string[], string | null]>([
    [{}, ['Cancel', 'Save'], null],
    [{ isNew: true }, ['Save'], null],
    [{ readOnly: true }, [], null],
    [{ readOnly: true, isNew: true }, [], null],
    [{ saveError: 'Could not save.' }, ['Cancel', 'Save'], 'Could not save.'],
    [{ readOnly: true, saveError: 'Could not save.' }, [], 'Could not save.'],
  ])('with %o shows %o', (props, buttons, error) => {
    const onSave = vi.fn()
    const onCancel = vi.fn()
    const { container } = render(<VaultFormActions {...props} onSave={onSave} onCancel={onCancel} />)
    expect(buttonNames(container)).toEqual(buttons)
    expect(container.querySelector('[role="alert"]')?.textContent ?? null).toBe(error)
    for (const b of container.querySelectorAll('button')) fireEvent.click(b)
    expect(onSave).toHaveBeenCalledTimes(buttons.includes('Save') ? 1 : 0)
    expect(onCancel).toHaveBeenCalledTimes(buttons.includes('Cancel') ? 1 : 0)
  })

  it('renders nothing at all when read-only without an error', () => {
    const { container } = render(<VaultFormActions readOnly onSave={() => {}} onCancel={() => {}} />)
    expect(container.innerHTML).toBe('')
  })

  it('holds Save back while a save runs', () => {
    const onSave = vi.fn()
    const { container } = render(<VaultFormActions saving onSave={onSave} onCancel={() => {}} />)
    const save = [...container.querySelectorAll('button')].find((b) => b.textContent === 'Save')!
    fireEvent.click(save)
    expect(save.disabled).toBe(true)
    expect(onSave).not.toHaveBeenCalled()
  })
})

describe('ItemFormFooter', () => {
  it.each([
    // pinReady, pinProtected, readOnly → box enabled, "set up a PIN first" shown
    [true, false, false, true, false],
    [true, true, false, true, false],
    [false, false, false, false, true],
    [false, true, false, true, false], // protection can always be taken off again
    [true, false, true, false, false],
    [false, false, true, false, true],
  ])('PIN ready %s, protected %s, read-only %s: enabled %s, hint %s', (pinReady, pinProtected, readOnly, enabled, hint) => {
    const change = vi.fn()
    const { container } = render(
      <ItemFormFooter pinReady={pinReady} pinProtected={pinProtected} readOnly={readOnly} onPinProtectedChange={change} />,
    )
    const box = container.querySelector<HTMLInputElement>('input[type="checkbox"]')!
    expect(box.checked).toBe(pinProtected)
    expect(box.disabled).toBe(!enabled)
    expect(container.textContent?.includes('Set up a PIN in Security settings first.')).toBe(hint)
    if (hint) expect(document.getElementById(box.getAttribute('aria-describedby')!)?.textContent).toBe('Set up a PIN in Security settings first.')
    // (jsdom lets a click through to a disabled box, so only an enabled one is pressed here.)
    if (enabled) {
      fireEvent.click(box)
      expect(change.mock.calls).toEqual([[!pinProtected]])
    }
  })

  it('opens the explanation of PIN protection from its button, above the actions', () => {
    const { container } = render(
      <ItemFormFooter pinReady pinProtected={false} onPinProtectedChange={() => {}}>
        <button type="button">Save</button>
      </ItemFormFooter>,
    )
    expect([...container.querySelectorAll('button')].map((b) => b.getAttribute('aria-label') ?? b.textContent)).toEqual(['What does this do?', 'Save'])
    expect(screen.queryByRole('dialog')).toBeNull()
    const help = container.querySelector<HTMLButtonElement>('button[aria-label="What does this do?"]')!
    fireEvent.click(help)
    const dialog = screen.getByRole('dialog')
    expect(dialog.textContent).toContain(i18n.t('security:pinInfo.body'))
    expect(i18n.t('security:pinInfo.body')).not.toBe('pinInfo.body')
    fireEvent.click(within(dialog).getAllByRole('button', { name: 'Close' }).at(-1)!)
    expect(screen.queryByRole('dialog')).toBeNull()
  })
})

describe('ExternalLink', () => {
  it.each([
    ['https://vault.example/a?b=1', 'https://vault.example/a?b=1'],
    ['  mailto:ada@example.org ', 'mailto:ada@example.org'],
    ['tel:+15550100', 'tel:+15550100'],
    ['/help/pin', `${location.origin}/help/pin`],
    ['javascript:alert(1)', null],
    ['JaVaScRiPt:alert(1)', null],
    ['file:///etc/passwd', null],
    ['data:text/html,<script>alert(1)</script>', null],
    ['vbscript:msgbox(1)', null],
    ['www.example.org', null],
  ])('%s links to %s', (address, target) => {
    const { container } = render(<ExternalLink href={address}>site</ExternalLink>)
    const link = container.querySelector('a')
    expect(link?.getAttribute('href') ?? null).toBe(target)
    expect(container.textContent).toBe('site')
    if (link) {
      expect(link.getAttribute('rel')).toBe('noopener noreferrer')
      expect(link.getAttribute('target')).toBe('_blank')
    }
  })

  it('opens through window.open on the web and leaves the page where it is', () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    const { container } = render(<ExternalLink href="https://vault.example/" />)
    const link = container.querySelector('a')!
    expect(link.textContent).toBe('https://vault.example/')
    const click = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 })
    link.dispatchEvent(click)
    expect(click.defaultPrevented).toBe(true)
    expect(open).toHaveBeenCalledWith('https://vault.example/', '_blank', 'noopener,noreferrer')
  })
})

describe('DetailSection', () => {
  it('is left out when none of its rows is shown', () => {
    const { container } = render(
      <DetailSection title="Phones">
        {false}
        {null}
        {[]}
        {undefined}
      </DetailSection>,
    )
    expect(container.innerHTML).toBe('')
  })

  it('is a titled list of its rows otherwise', () => {
    const { container } = render(
      <DetailSection title="Phones">
        {false}
        <DetailRow label="Mobile">+1 555 0100</DetailRow>
      </DetailSection>,
    )
    const section = container.querySelector('section')!
    expect(document.getElementById(section.getAttribute('aria-labelledby')!)?.textContent).toBe('Phones')
    expect([...section.querySelectorAll('dt')].map((d) => d.textContent)).toEqual(['Mobile'])
    expect(section.querySelector('dd bdi')?.textContent).toBe('+1 555 0100')
  })
})

describe('row actions', () => {
  it('runs one download at a time and is ready again after a failure', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    let fail!: (e: Error) => void
    const onDownload = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)))
    const { container } = render(<VaultFieldAction kind="download" field="Private key" onDownload={onDownload} />)
    const button = container.querySelector('button')!
    expect(button.getAttribute('aria-label')).toBe('Download Private key')
    await act(async () => {
      fireEvent.click(button)
    })
    fireEvent.click(button)
    expect(onDownload).toHaveBeenCalledTimes(1)
    expect(button.disabled).toBe(true)
    await act(async () => fail(new Error('disk full')))
    expect(button.disabled).toBe(false)
    expect(warn).toHaveBeenCalledWith('[vault] download failed', expect.any(Error))
  })

  it('reveal names what it will do next and reports the new state', () => {
    const toggle = vi.fn()
    const { container, rerender } = render(<VaultFieldAction kind="reveal" field="CVV" revealed={false} onToggle={toggle} />)
    const button = container.querySelector('button')!
    expect(button.getAttribute('aria-label')).toBe('Reveal CVV')
    fireEvent.click(button)
    rerender(<VaultFieldAction kind="reveal" field="CVV" revealed onToggle={toggle} />)
    expect(container.querySelector('button')!.getAttribute('aria-label')).toBe('Hide CVV')
    fireEvent.click(container.querySelector('button')!)
    expect(toggle.mock.calls).toEqual([[true], [false]])
  })

  it('copy shows "Copied!" for 2 seconds only after the clipboard took the text', async () => {
    vi.useFakeTimers()
    const writeText = vi.fn<(text: string) => Promise<void>>().mockRejectedValueOnce(new Error('denied')).mockResolvedValue(undefined)
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    const { container } = render(<CopyDetailAction field="Username" text="ada@example.org" />)
    const name = () => container.querySelector('button')!.getAttribute('aria-label')
    const status = () => container.querySelector('[role="status"]')!.textContent
    await act(async () => fireEvent.click(container.querySelector('button')!))
    expect(name()).toBe('Copy Username') // refused: nothing claims it was copied
    await act(async () => fireEvent.click(container.querySelector('button')!))
    expect(writeText.mock.calls).toEqual([['ada@example.org'], ['ada@example.org']])
    expect([name(), status()]).toEqual(['Copied!', 'Copied!'])
    await act(async () => vi.advanceTimersByTime(1999))
    expect(name()).toBe('Copied!')
    await act(async () => vi.advanceTimersByTime(1))
    expect([name(), status()]).toEqual(['Copy Username', ''])
  })
})
