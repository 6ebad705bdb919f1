// A login, card or SSH key in the editor pane: its read view, or its form while it is edited.
// A save writes the draft over the body as it was when editing began, merged with the body
// stored now, through the edit hook's vault save; secrets show masked until revealed.
import { type Icon } from '@phosphor-icons/react'
import { type ReactNode, useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { ColoredPassword } from '@/security/ColoredPassword'
import { type SshKeyKind } from '@/security/sshKeyFile'
import { type LoginExtras, isTextField, loginExtrasOf, withLoginExtras } from '@/store/bodies/loginExtras'
import { type NoteRecord, getNote } from '@/store/notesRepo'
import { cardBrand, isDamagedVaultBody, parseCardBody, parseLoginBody, parseSshKeyBody } from '@/store/bodies/sshKeyBody'
import { vaultFieldList } from '@/store/bodies/vaultFields'
import { hostOfAddress, siteIconUrl } from '@/io/favicon'
import { icons } from '@/ui/icons'
import {
  CopyDetailAction, DamagedBody, DetailRow, DetailSection, DetailText, ExternalLink, ItemFormFooter, ItemFormHeader, ItemTile, VaultFieldAction,
  VaultFormActions,
} from '@/ui/itemDetails'
import { type WorkspaceStore } from '@/workspace/workspaceStore'
import { CardForm } from './CardForm'
import { LoginForm } from './LoginForm'
import { SshKeyForm, useKeyDownload } from './SshKeyForm'
import { NotesField, TotpCode } from './VaultFormParts'
import {
  type VaultDraft, type VaultType, cleanLoginExtras, copyAllText, draftOf, groupCardNumber, hasCopyAll, isNewVaultItem,
  maskCardNumberInView, maskedDots, sameExtras, shortPrivateKey, shortPublicKey, vaultSaveBody, vaultSaveError, websiteHost,
  websiteHref,
} from './vaultForms'
import { useSettingsRevision } from '@/store/userSettings'
import { type FormDraftHold } from './formDraftHold'

interface Editing {
  /** The body and trackers when editing began. */
  startBody: string
  startExtras: LoginExtras
  draft: VaultDraft
  pinProtected: boolean
  /** Something was changed since editing began. */
  changed: boolean
}

const startEditing = (item: NoteRecord): Editing => ({
  startBody: item.body,
  startExtras: loginExtrasOf(item.trackers),
  draft: draftOf(item.type as VaultType, item.body, item.trackers),
  pinProtected: item.pinProtected === 1,
  changed: false,
})

export interface VaultItemProps {
  store: WorkspaceStore
  item: NoteRecord
  /** The title as the pane's field shows it, and its change. */
  title: string
  onTitleChange: (title: string) => void
  /** Keeps the form's unsaved state through the gate. */
  draftHold?: FormDraftHold
}

export function VaultItem({ store, item, title, onTitleChange, draftHold }: VaultItemProps) {
  const { t } = useTranslation(['shell', 'common'])
  const readOnly = item.trashed === 1 || item.locked === 1
  const isNew = isNewVaultItem(item)
  const [editing, setEditing] = useState<Editing | null>(() => (draftHold?.current as Editing | null) ?? (isNew ? startEditing(item) : null))
  useEffect(() => {
    if (draftHold) draftHold.current = editing?.changed ? editing : null
  }, [draftHold, editing])
  const [error, setError] = useState<string | null>(null)
  const [saving, setSaving] = useState(false)
  useSettingsRevision()
  const settings = store.slots.settings.get()
  const pinReady = !!(settings.pinSalt && settings.pinHash)

  const change = (draft: VaultDraft) => {
    setError(null)
    setEditing((e) => (e ? { ...e, draft, changed: true } : e))
  }

  const save = async () => {
    if (!editing || saving || readOnly) return
    const refused = vaultSaveError(editing.draft)
    if (refused) return setError(refused)
    setSaving(true)
    try {
      const stored = (await getNote(item.id)) ?? item
      // A body that turned unreadable meanwhile (a sync) is never written over.
      if (isDamagedVaultBody(editing.draft.type, stored.body)) return setError('shell:itemBody.damaged')
      // Taking the protection off asks for the PIN again, as everywhere else; a cancelled question saves nothing.
      if (!editing.pinProtected && stored.pinProtected === 1 && !(await store.slots.protection.ask('remove'))) return
      const { draft } = editing
      let trackers: Record<string, unknown> | undefined
      if (draft.type === 'login') {
        const extras = cleanLoginExtras(draft.extras)
        if (!sameExtras(extras, editing.startExtras)) trackers = withLoginExtras(stored.trackers, extras)
      }
      const body = vaultSaveBody(draft, editing.startBody, stored.body)
      const ok = await store.slots.edits.handleVaultSave(item.id, body, trackers)
      if (!ok) throw new Error('the vault save was refused')
      if (editing.pinProtected !== (stored.pinProtected === 1)) {
        // Through the workspace, which also keeps the page's unlocked set in step.
        if (!(await store.setProtected(item.id, editing.pinProtected))) {
          // The body is written: say so, and keep the form, now based on what was saved, for another try.
          setEditing({ ...editing, startBody: body, startExtras: draft.type === 'login' ? cleanLoginExtras(draft.extras) : editing.startExtras })
          setError('shell:vaultItem.pinNotChanged')
          await store.refresh()
          return
        }
      }
      await store.refresh()
      store.slots.sync.requestSync()
      setEditing(null)
      setError(null)
    } catch {
      // The draft stays; nothing of it is logged.
      setError('shell:vaultItem.saveFailed')
    } finally {
      setSaving(false)
    }
  }

  if (isDamagedVaultBody(item.type as VaultType, item.body)) return <DamagedBody body={item.body} />
  if (!editing) {
    return (
      <div className="flex flex-col gap-4 py-2" data-testid="vault-view" data-type={item.type}>
        <VaultView item={item} readOnly={readOnly} onEdit={() => setEditing(startEditing(item))} />
      </div>
    )
  }

  const { draft } = editing
  const form =
    draft.type === 'login' ? (
      <LoginForm
        title={title} body={draft.body} extras={draft.extras} readOnly={readOnly} onTitleChange={onTitleChange}
        onBodyChange={(body) => change({ ...draft, body })} onExtrasChange={(extras) => change({ ...draft, extras })}
      />
    ) : draft.type === 'card' ? (
      <CardForm title={title} body={draft.body} readOnly={readOnly} onTitleChange={onTitleChange} onBodyChange={(body) => change({ ...draft, body })} />
    ) : (
      <SshKeyForm title={title} body={draft.body} readOnly={readOnly} onTitleChange={onTitleChange} onBodyChange={(body) => change({ ...draft, body })} />
    )
  return (
    <form
      className="flex flex-col gap-4 py-2"
      data-testid="vault-form"
      data-type={item.type}
      data-changed={editing.changed ? '' : undefined}
      onSubmit={(e) => {
        e.preventDefault()
        void save()
      }}
    >
      {form}
      <NotesField value={draft.body.notes} readOnly={readOnly} onChange={(notes) => change({ ...draft, body: { ...draft.body, notes } } as VaultDraft)} />
      <ItemFormFooter
        pinProtected={editing.pinProtected}
        pinReady={pinReady}
        readOnly={readOnly}
        onPinProtectedChange={(pinProtected) => setEditing({ ...editing, pinProtected, changed: true })}
      >
        <VaultFormActions
          saveError={error ? t(error) : undefined}
          readOnly={readOnly}
          isNew={isNew}
          saving={saving}
          onSave={() => void save()}
          onCancel={() => {
            setEditing(null)
            setError(null)
          }}
        />
      </ItemFormFooter>
    </form>
  )
}

// ——— Read views ———

const TYPE_LABELS: Record<VaultType, string> = { login: 'notes:vaultNew.login', card: 'notes:vaultNew.card', 'ssh-key': 'notes:vaultNew.sshKey' }
const UNTITLED: Record<VaultType, string> = { login: 'shell:vaultItem.untitledLogin', card: 'shell:vaultItem.untitledCard', 'ssh-key': 'shell:vaultItem.untitledKey' }
const TILES: Record<VaultType, Icon> = { login: icons.login, card: icons.card, 'ssh-key': icons.sshKey }

function VaultView({ item, readOnly, onEdit }: { item: NoteRecord; readOnly: boolean; onEdit: () => void }) {
  const { t } = useTranslation(['shell', 'notes', 'common'])
  const type = item.type as VaultType
  const { notes, notesLabel, files } = vaultFieldList(item)
  const url = type === 'login' ? parseLoginBody(item.body).url.trim() : ''
  const icon = url ? siteIconUrl(hostOfAddress(url)) : ''
  return (
    <>
      <ItemFormHeader
        tile={<ItemTile icon={TILES[type]} src={icon || null} size="lg" />}
        title={item.title.trim() || t(UNTITLED[type])}
        subtitle={t(TYPE_LABELS[type])}
        readOnly={readOnly}
        onEdit={onEdit}
      />
      {type === 'login' ? <LoginView item={item} /> : type === 'card' ? <CardView item={item} /> : <SshKeyView item={item} />}
      {notes.trim() && (
        <DetailSection title={t(notesLabel)}>
          <div className="px-3.5 py-2.5">
            <DetailText>{notes}</DetailText>
          </div>
        </DetailSection>
      )}
      {files.length > 0 && (
        <section className="flex flex-col gap-1.5" data-testid="vault-files">
          <h3 className="px-1 text-xs font-semibold tracking-wide text-fg-muted uppercase">{t('shell:tagsRail.files')}</h3>
          <ul className="divide-y divide-divider overflow-hidden rounded-xl border border-divider bg-surface-2">
            {files.map((name, i) => (
              <li key={i} className="px-3.5 py-2.5 text-sm text-fg">
                <bdi>{name}</bdi>
              </li>
            ))}
          </ul>
        </section>
      )}
    </>
  )
}

/** A secret's row: masked until revealed, with reveal and copy. */
function SecretRow({ label, masked, revealed: shown, copy, mono, extra, hint }: {
  label: string
  masked: string
  /** What shows once revealed. */
  revealed: ReactNode
  copy: string
  mono?: boolean
  extra?: ReactNode
  hint?: ReactNode
}) {
  const [open, setOpen] = useState(false)
  return (
    <DetailRow
      label={label}
      mono={mono}
      hint={hint}
      actions={
        <>
          <VaultFieldAction kind="reveal" field={label} revealed={open} onToggle={setOpen} />
          <CopyDetailAction field={label} text={copy} />
          {extra}
        </>
      }
    >
      {open ? shown : <span aria-label={label} data-ml-masked="">{masked}</span>}
    </DetailRow>
  )
}

function LoginView({ item }: { item: NoteRecord }) {
  const { t } = useTranslation(['auth', 'shell', 'security'])
  const login = parseLoginBody(item.body)
  const extras = loginExtrasOf(item.trackers)
  const rows: ReactNode[] = []
  const username = t('auth:loginForm.usernameLabel')
  const password = t('auth:loginForm.passwordLabel')
  const website = t('auth:loginForm.websiteLabel')
  if (login.username) {
    rows.push(
      <DetailRow key="user" label={username} actions={<CopyDetailAction field={username} text={login.username} />}>
        {login.username}
      </DetailRow>,
    )
  }
  if (login.password) {
    rows.push(<SecretRow key="password" label={password} masked={maskedDots(login.password, 16)} revealed={<ColoredPassword password={login.password} />} copy={login.password} />)
  }
  if (login.totp.trim()) {
    rows.push(
      <DetailRow key="totp" label={t('security:mfaPrompt.codeLabel')}>
        <TotpCode totpKey={login.totp} />
      </DetailRow>,
    )
  }
  if (login.url.trim()) {
    rows.push(
      <DetailRow key="url" label={website} actions={<CopyDetailAction field={website} text={login.url.trim()} />}>
        <ExternalLink href={websiteHref(login.url)}>{websiteHost(login.url)}</ExternalLink>
      </DetailRow>,
    )
  }
  extras.extraUrls.forEach((u, i) => {
    const parses = (() => {
      try {
        return !!new URL(websiteHref(u)).host
      } catch {
        return false
      }
    })()
    rows.push(
      <DetailRow key={`url${i}`} label={website} actions={<CopyDetailAction field={website} text={u} />}>
        {parses ? <ExternalLink href={websiteHref(u)}>{u}</ExternalLink> : u}
      </DetailRow>,
    )
  })
  for (const f of extras.fields) {
    if (!f.value) continue
    const label = f.label.trim() || t('shell:vaultItem.customField')
    rows.push(
      isTextField(f) ? (
        <DetailRow key={f.id} label={label} actions={<CopyDetailAction field={label} text={f.value} />}>
          {f.value}
        </DetailRow>
      ) : (
        <SecretRow key={f.id} label={label} masked="••••••••" revealed={<bdi>{f.value}</bdi>} copy={f.value} />
      ),
    )
  }
  return (
    <>
      <DetailSection>{rows}</DetailSection>
      {hasCopyAll(login) && (
        <div>
          <CopyDetailAction wide label={t('shell:vaultItem.copyAll')} text={copyAllText(login)} />
        </div>
      )}
    </>
  )
}

function CardView({ item }: { item: NoteRecord }) {
  const { t } = useTranslation('common')
  const card = parseCardBody(item.body)
  const digits = card.cardNumber.replace(/\D/g, '')
  const holder = t('cardForm.cardholderName')
  const number = t('cardForm.cardNumber')
  const zip = t('cardForm.billingZip')
  const brand = cardBrand(digits)
  return (
    <DetailSection>
      {card.cardholderName && (
        <DetailRow label={holder} actions={<CopyDetailAction field={holder} text={card.cardholderName} />}>
          {card.cardholderName}
        </DetailRow>
      )}
      {digits && (
        <SecretRow
          label={number} mono masked={maskCardNumberInView(digits)} revealed={<bdi dir="ltr">{groupCardNumber(digits)}</bdi>} copy={digits}
          extra={brand ? <span className="px-1 text-xs text-fg-muted" data-testid="card-brand">{brand}</span> : undefined}
        />
      )}
      {(card.expMonth || card.expYear) && (
        <DetailRow label={t('cardForm.expiry')} dir="ltr">
          {`${card.expMonth}/${card.expYear}`}
        </DetailRow>
      )}
      {card.cvv && <SecretRow label={t('cardForm.cvv')} mono masked={maskedDots(card.cvv, 4)} revealed={<bdi dir="ltr">{card.cvv}</bdi>} copy={card.cvv} />}
      {card.billingZip && (
        <DetailRow label={zip} actions={<CopyDetailAction field={zip} text={card.billingZip} />}>
          {card.billingZip}
        </DetailRow>
      )}
    </DetailSection>
  )
}

function SshKeyView({ item }: { item: NoteRecord }) {
  const { t } = useTranslation('common')
  const key = parseSshKeyBody(item.body)
  const { download, failure } = useKeyDownload()
  const label = t('sshKeyForm.label')
  const publicLabel = t('sshKeyForm.publicKey')
  const privateLabel = t('sshKeyForm.privateKey')
  const passphrase = t('sshKeyForm.passphrase')
  const save = (kind: SshKeyKind, field: string) => <VaultFieldAction kind="download" field={field} onDownload={() => download(kind, key)} />
  return (
    <DetailSection>
      {key.label && (
        <DetailRow label={label} actions={<CopyDetailAction field={label} text={key.label} />}>
          {key.label}
        </DetailRow>
      )}
      {key.publicKey.trim() && (
        <DetailRow label={publicLabel} mono dir="ltr" actions={<><CopyDetailAction field={publicLabel} text={key.publicKey} />{save('public', publicLabel)}</>}>
          {shortPublicKey(key.publicKey.trim())}
        </DetailRow>
      )}
      {key.privateKey.trim() && (
        <SecretRow
          label={privateLabel} mono masked={'•'.repeat(16)} revealed={<bdi dir="ltr">{shortPrivateKey(key.privateKey)}</bdi>} copy={key.privateKey}
          extra={save('private', privateLabel)}
          hint={failure ? <span role="alert" className="text-danger">{failure}</span> : t('sshKeyForm.downloadHint')}
        />
      )}
      {key.passphrase && (
        <SecretRow label={passphrase} mono masked={maskedDots(key.passphrase, 12)} revealed={<ColoredPassword password={key.passphrase} />} copy={key.passphrase} />
      )}
    </DetailSection>
  )
}
