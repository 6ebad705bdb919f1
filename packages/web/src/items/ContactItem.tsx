// A contact in the editor pane: its read view, and the form that edits a draft of it. A save
// merges the draft over the body as it was when editing began, so members the form does not
// edit (photo, fields of an imported card, unknown members) survive.
import {
  Cake, ChatText, Envelope, Globe, MapPin, Minus, Note, Phone, Plus, User, UsersThree,
} from '@phosphor-icons/react'
import { type ReactNode, useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import type { NoteRecord } from '@/store/db'
import {
  type Contact, type ContactAddress, type LabelledValue, BIRTHDAY_KIND, addressLines, contactFullName, contactInitials,
  contactTitle, formatContactDate, isDamagedContactBody, parseContactBody, smsUri, telUri,
} from '@/store/bodies/contactBody'
import { Button } from '@/ui/Button'
import { ContextMenu, type ContextMenuItem, useContextMenu } from '@/ui/ContextMenu'
import {
  CopyDetailAction, DamagedBody, DetailAction, DetailRow, DetailSection, DetailText, ExternalLink, ItemFormFooter, ItemFormHeader,
  ItemTile, VaultFormActions,
} from '@/ui/itemDetails'
import { inputClasses } from '@/ui/TextField'
import {
  type AddressPart, type ContactList, type DraftList, type TextMember, LABEL_MENUS, LIMITS, addAddress, addList, derivedName,
  draftOf, isEmptyContact, limitOfAddressPart, limitOfText, planContactSave, removeAddress, removeRow, setAddress, setPhonetic,
  setRow, setText,
} from './contactDraft'
import { type FormDraftHold } from './formDraftHold'
import { SEAL_OVERHEAD, mediaViewerOpener, storePicture } from '@/media/EncryptedImage'
import { useStoredPictureUrl } from '@/media/LazyPicture'
import { contactPhotoOptions } from '@/store/imageProcessing'

const PHOTO_ACCEPT = 'image/jpeg,image/png,image/webp,image/gif,image/bmp,image/tiff,image/heic,image/heif,.heic,.heif'

/** Asks for one picture file; null when none was chosen. */
function pickPhoto(): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input')
    input.type = 'file'
    input.accept = PHOTO_ACCEPT
    input.hidden = true
    input.addEventListener('change', () => {
      resolve(input.files?.[0] ?? null)
      input.remove()
    })
    input.addEventListener('cancel', () => {
      resolve(null)
      input.remove()
    })
    document.body.append(input)
    input.click()
  })
}

export interface ContactItemProps {
  item: NoteRecord
  inTrash: boolean
  /** The item is read-only (`locked`). */
  readOnly: boolean
  /** Whether a PIN is set up. */
  pinReady: boolean
  /** The name the open form derives, for the title's placeholder; null once the form closes. */
  onDraftName: (name: string | null) => void
  onTitleChange: (title: string) => Promise<unknown>
  /** Writes the body; false when nothing was written. */
  onBodyChange: (body: string) => Promise<boolean>
  onPinProtectedChange: (protect: boolean) => Promise<unknown>
  /** The body and title as stored now (a sync or another window may have changed them since the form opened). */
  stored: () => Promise<{ body: string; title: string }>
  /** Keeps the form's unsaved state through the gate. */
  draftHold?: FormDraftHold
}

const KNOWN_LABELS = new Set(Object.values(LABEL_MENUS).flat())

function useLabelText() {
  const { t } = useTranslation('shell')
  return (label: string) => (!label ? t('contacts.labelNone') : KNOWN_LABELS.has(label) ? t(`contacts.labels.${label}`) : label)
}

/** What an address opens: as typed with http(s), else behind "https://". */
export const webAddress = (value: string) => (/^https?:\/\//i.test(value.trim()) ? value.trim() : `https://${value.trim()}`)

/** Profiles open only when they are addresses; a handle is just text. */
export const profileAddress = (value: string) => (/^(https?:\/\/|www\.)/i.test(value.trim()) ? webAddress(value) : null)

export function ContactItem(props: ContactItemProps) {
  const { item, inTrash, readOnly, onDraftName, draftHold } = props
  const stored = useMemo(() => parseContactBody(item.body), [item.body])
  const [editing, setEditing] = useState(() => draftHold?.current != null || isEmptyContact(stored))
  const locked = inTrash || readOnly
  useEffect(() => {
    if (editing) return
    onDraftName(null)
    if (draftHold) draftHold.current = null
  }, [editing, onDraftName, draftHold])
  useEffect(() => () => onDraftName(null), [onDraftName])
  if (isDamagedContactBody(item.body)) return <DamagedBody body={item.body} />
  return editing ? (
    <ContactForm {...props} readOnly={locked} isNew={isEmptyContact(stored)} onDone={() => setEditing(false)} />
  ) : (
    <ContactView item={item} contact={stored} readOnly={locked} onEdit={() => setEditing(true)} />
  )
}

// ——— View ———

/** The contact's photo when it has a stored one, else its initials; a click opens the viewer once there is one. */
function ContactPhotoTile({ contact, initials }: { contact: Contact; initials: string }) {
  const photo = contact.photo.startsWith('ml:img/') ? contact.photo : null
  const url = useStoredPictureUrl(photo)
  const open = mediaViewerOpener()
  return <ItemTile initials={initials} src={url ?? undefined} size="lg" onClick={photo && url && open ? () => open(photo) : undefined} />
}

function ContactView({ item, contact: c, readOnly, onEdit }: { item: NoteRecord; contact: Contact; readOnly: boolean; onEdit: () => void }) {
  const { t, i18n } = useTranslation(['shell', 'common'])
  const labelText = useLabelText()
  const title = contactTitle(item.title, c) || t('contacts.unnamed')
  const subtitle = [c.jobTitle.trim(), c.org.trim()].filter(Boolean).join(', ')
  const full = contactFullName(c)
  const phonetic = [c.phonetic.first, c.phonetic.middle, c.phonetic.last].map((p) => p.trim()).filter(Boolean).join(' ')
  const row = (e: LabelledValue, i: number, actions: ReactNode) => (
    <DetailRow key={i} label={labelText(e.label)} actions={actions} dir="ltr">{e.value}</DetailRow>
  )
  return (
    <div data-testid="contact-view" className="flex flex-col gap-4 py-2">
      <ItemFormHeader
        tile={<ContactPhotoTile contact={c} initials={contactInitials(item.title, c)} />}
        title={title}
        subtitle={subtitle || undefined}
        onEdit={onEdit}
        readOnly={readOnly}
      />
      <DetailSection title={t('contacts.groupPhone')} icon={Phone}>
        {c.phones.map((e, i) =>
          row(e, i, <>
            <DetailAction label={t('contacts.call')} icon={Phone} href={telUri(e.value)} />
            <DetailAction label={t('contacts.message')} icon={ChatText} href={smsUri(e.value)} />
            <CopyDetailAction field={labelText(e.label)} text={e.value} />
          </>),
        )}
      </DetailSection>
      <DetailSection title={t('contacts.groupEmail')} icon={Envelope}>
        {c.emails.map((e, i) =>
          row(e, i, <>
            <DetailAction label={t('contacts.sendEmail')} icon={Envelope} href={`mailto:${e.value.trim()}`} />
            <CopyDetailAction field={labelText(e.label)} text={e.value} />
          </>),
        )}
      </DetailSection>
      <DetailSection title={t('contacts.groupAddress')} icon={MapPin}>
        {c.addresses.map((a, i) => {
          const lines = addressLines(a)
          return (
            <DetailRow key={i} label={labelText(a.label)} actions={<CopyDetailAction field={labelText(a.label)} text={lines.join('\n')} />}>
              <DetailText>{lines.join('\n')}</DetailText>
            </DetailRow>
          )
        })}
      </DetailSection>
      <DetailSection title={t('contacts.groupWebsite')} icon={Globe}>
        {c.urls.map((e, i) =>
          row(e, i, <>
            <DetailAction label={t('contacts.open')} icon={Globe} href={webAddress(e.value)} />
            <CopyDetailAction field={labelText(e.label)} text={e.value} />
          </>),
        )}
      </DetailSection>
      <DetailSection title={t('contacts.groupProfiles')} icon={UsersThree}>
        {c.profiles.map((e, i) => {
          const href = profileAddress(e.value)
          return row(e, i, <>
            {href && <DetailAction label={t('contacts.open')} icon={Globe} href={href} />}
            <CopyDetailAction field={labelText(e.label)} text={e.value} />
          </>)
        })}
      </DetailSection>
      <DetailSection title={t('contacts.groupDates')} icon={Cake}>
        {c.dates.map((e, i) => (
          <DetailRow key={i} label={<span className="inline-flex items-center gap-1">{e.label === BIRTHDAY_KIND && <Cake aria-hidden="true" size={13} />}{labelText(e.label)}</span>}>
            {formatContactDate(e.value, i18n.language)}
          </DetailRow>
        ))}
      </DetailSection>
      <DetailSection title={t('contacts.groupRelated')} icon={User}>
        {c.related.map((e, i) => row(e, i, <CopyDetailAction field={labelText(e.label)} text={e.value} />))}
      </DetailSection>
      <DetailSection title={t('contacts.groupName')} icon={User}>
        {c.nickname.trim() ? <DetailRow label={t('contacts.nickname')}>{c.nickname}</DetailRow> : null}
        {phonetic ? <DetailRow label={t('contacts.phonetic')}>{phonetic}</DetailRow> : null}
        {full && full !== title ? <DetailRow label={t('contacts.fullName')}>{full}</DetailRow> : null}
        {c.department.trim() ? <DetailRow label={t('contacts.department')}>{c.department}</DetailRow> : null}
      </DetailSection>
      {c.notes.trim() && (
        <section className="flex flex-col gap-1.5">
          <h3 className="flex items-center gap-1.5 px-1 text-xs font-semibold tracking-wide text-fg-muted uppercase">
            <Note aria-hidden="true" size={14} />
            {t('contacts.itemNote')}
          </h3>
          <DetailText className="rounded-xl border border-divider bg-surface-2 px-3.5 py-2.5">{c.notes}</DetailText>
        </section>
      )}
      {c.extras.length > 0 && (
        <details data-testid="contact-extras" className="rounded-xl border border-divider bg-surface-2 px-3.5 py-2.5 text-sm">
          <summary className="cursor-pointer text-fg-muted">{t('contacts.alsoInFile')}</summary>
          <dl className="mt-2 flex flex-col gap-1">
            {c.extras.map((x, i) => (
              <div key={i} className="flex gap-2">
                <dt className="font-medium text-fg-muted"><bdi>{x.name}</bdi></dt>
                <dd className="min-w-0 break-words"><bdi>{extraText(x.value)}</bdi></dd>
              </div>
            ))}
          </dl>
          <p className="mt-2 text-xs text-fg-muted">{t('contacts.extrasNote')}</p>
        </details>
      )}
    </div>
  )
}

/** A kept field's value as text: a card's structured values are lists of texts, a few levels deep at most. */
export function extraText(value: unknown, depth = 0): string {
  if (typeof value === 'string') return value
  if (typeof value === 'number' || typeof value === 'boolean') return String(value)
  if (Array.isArray(value) && depth < 3) return value.map((v) => extraText(v, depth + 1)).filter(Boolean).join('; ')
  return ''
}

// ——— Form ———

type Optional = 'nameParts' | 'nickname' | 'phonetic' | 'work' | 'jobTitle' | 'notes'

function shownAtStart(c: Contact): Set<Optional> {
  const out = new Set<Optional>()
  if (c.middle.trim() || c.prefix.trim() || c.suffix.trim()) out.add('nameParts')
  if (c.nickname.trim()) out.add('nickname')
  if (c.phonetic.first.trim() || c.phonetic.last.trim() || c.phonetic.middle.trim()) out.add('phonetic')
  if (c.org.trim() || c.department.trim()) out.add('work')
  if (c.jobTitle.trim()) out.add('jobTitle')
  if (c.notes.trim()) out.add('notes')
  return out
}

/** The form's state kept through the gate. */
interface HeldContactForm {
  startBody: string
  draft: Contact
  shown: Set<Optional>
  pin: boolean
}

interface ContactFormProps extends ContactItemProps {
  isNew: boolean
  onDone: () => void
}

export function ContactForm({
  item, readOnly, pinReady, isNew, onDraftName, onTitleChange, onBodyChange, onPinProtectedChange, stored, onDone, draftHold,
}: ContactFormProps) {
  const { t } = useTranslation(['shell', 'common', 'notes'])
  const held = useRef(draftHold?.current as HeldContactForm | null).current
  const startBody = useRef(held?.startBody ?? item.body).current
  const [draft, setDraft] = useState(() => held?.draft ?? draftOf(startBody))
  const [shown, setShown] = useState(() => held?.shown ?? shownAtStart(draft))
  const [pin, setPin] = useState(held?.pin ?? item.pinProtected === 1)
  const [changed, setChanged] = useState(!!held)
  const [error, setError] = useState<string | null>(null)
  const [saving, setSaving] = useState(false)
  const busy = useRef(false)
  const menu = useContextMenu()
  const name = derivedName(draft)
  useEffect(() => onDraftName(name), [name, onDraftName])

  const edit = (next: Contact) => {
    setDraft(next)
    setChanged(true)
    setError(null)
  }
  useEffect(() => {
    if (draftHold) draftHold.current = changed ? ({ startBody, draft, shown, pin } satisfies HeldContactForm) : null
  }, [draftHold, changed, startBody, draft, shown, pin])
  const show = (part: Optional) => setShown((s) => new Set(s).add(part))

  const save = async () => {
    if (busy.current || readOnly) return
    busy.current = true
    setSaving(true)
    try {
      const now = await stored()
      const plan = planContactSave({ startBody, draft, storedBody: now.body, title: now.title })
      if (!plan.ok) return setError(t(plan.error === 'damaged' ? 'itemBody.damaged' : 'contacts.fillOne'))
      await onBodyChange(plan.body)
      // A protected contact's title shows while it is locked away: its name is not put there.
      if (plan.title !== null && !pin && item.pinProtected !== 1) await onTitleChange(plan.title)
      if (pin !== (item.pinProtected === 1)) {
        try {
          await onPinProtectedChange(pin)
        } catch (e) {
          // The body is written: say so, and keep the form for another try at the PIN box.
          console.error('[contacts] PIN change failed:', e)
          return setError(t('vaultItem.pinNotChanged'))
        }
      }
      onDone()
    } catch (e) {
      console.error('[contacts] save failed:', e)
      setError(t('notes:editor.notSavedOnDevice', { message: e instanceof Error ? e.message : String(e) }))
    } finally {
      busy.current = false
      setSaving(false)
    }
  }

  const text = (member: TextMember, label: string, extra: { multiline?: boolean } = {}) => (
    <Field label={label}>
      {extra.multiline ? (
        <textarea
          data-field={member}
          value={draft[member]}
          maxLength={limitOfText(member)}
          readOnly={readOnly}
          rows={4}
          onChange={(e) => edit(setText(draft, member, e.target.value))}
          className={`${inputClasses('sm', false)} h-auto py-1.5`}
        />
      ) : (
        <input
          data-field={member}
          value={draft[member]}
          maxLength={limitOfText(member)}
          readOnly={readOnly}
          onChange={(e) => edit(setText(draft, member, e.target.value))}
          className={inputClasses('sm', false)}
        />
      )}
    </Field>
  )

  const addMenu = (): ContextMenuItem[] => {
    const hasBirthday = draft.dates.some((d) => d.label === BIRTHDAY_KIND && d.value.trim())
    const items: ContextMenuItem[] = [
      { kind: 'header', label: t('contacts.menuContact') },
      { label: t('contacts.groupAddress'), onSelect: () => edit(addAddress(draft)) },
      { label: t('contacts.groupWebsite'), onSelect: () => edit(addList(draft, 'urls')) },
      { label: t('contacts.groupProfiles'), onSelect: () => edit(addList(draft, 'profiles')) },
    ]
    const work: ContextMenuItem[] = [
      ...(!shown.has('work') ? [{ label: t('contacts.company'), onSelect: () => show('work') }] : []),
      ...(!shown.has('jobTitle') ? [{ label: t('contacts.jobTitle'), onSelect: () => show('jobTitle') }] : []),
    ]
    if (work.length) items.push({ kind: 'header', label: t('contacts.menuWork') }, ...work)
    items.push(
      { kind: 'header', label: t('contacts.menuPersonal') },
      ...(!hasBirthday ? [{ label: t('contacts.labels.birthday'), onSelect: () => edit(addList(draft, 'dates', BIRTHDAY_KIND)) }] : []),
      { label: t('contacts.itemDate'), onSelect: () => edit(addList(draft, 'dates', 'anniversary')) },
      { label: t('contacts.itemRelated'), onSelect: () => edit(addList(draft, 'related')) },
    )
    const names: ContextMenuItem[] = [
      ...(!shown.has('nickname') ? [{ label: t('contacts.nickname'), onSelect: () => show('nickname') }] : []),
      ...(!shown.has('nameParts') ? [{ label: t('contacts.itemNameParts'), onSelect: () => show('nameParts') }] : []),
      ...(!shown.has('phonetic') ? [{ label: t('contacts.itemPhonetic'), onSelect: () => show('phonetic') }] : []),
    ]
    if (names.length) items.push({ kind: 'header', label: t('contacts.menuName') }, ...names)
    if (!shown.has('notes')) items.push({ kind: 'header', label: t('contacts.menuText') }, { label: t('contacts.itemNote'), onSelect: () => show('notes') })
    return items
  }

  const list = (kind: ContactList, title: string, placeholder: string, inputMode?: 'tel' | 'email' | 'url') =>
    draft[kind].length > 0 && (
      <FormGroup title={title}>
        {draft[kind].map((row, i) => (
          <div key={i} data-row={kind} className="flex items-center gap-1.5">
            <LabelButton list={kind} label={row.label} readOnly={readOnly} onChange={(label) => edit(setRow(draft, kind, i, { label }))} />
            <input
              value={row.value}
              maxLength={LIMITS.text}
              readOnly={readOnly}
              placeholder={placeholder}
              aria-label={title}
              inputMode={inputMode}
              type={inputMode === 'email' ? 'email' : inputMode === 'url' ? 'url' : inputMode === 'tel' ? 'tel' : 'text'}
              dir="auto"
              onChange={(e) => edit(setRow(draft, kind, i, { value: e.target.value }))}
              className={`${inputClasses('sm', false)} min-w-0 flex-1`}
            />
            {!readOnly && (
              <RemoveButton disabled={!row.value.trim()} onClick={() => edit(removeRow(draft, kind, i))} />
            )}
          </div>
        ))}
      </FormGroup>
    )

  const addressPart = (a: ContactAddress, i: number, part: AddressPart, label: string) => (
    <input
      value={a[part]}
      maxLength={limitOfAddressPart(part)}
      readOnly={readOnly}
      placeholder={label}
      aria-label={label}
      dir="auto"
      onChange={(e) => edit(setAddress(draft, i, { [part]: e.target.value }))}
      className={`${inputClasses('sm', false)} min-w-0`}
    />
  )

  return (
    <div data-testid="contact-form" data-changed={changed ? '' : undefined} className="flex flex-col gap-4 py-2">
      <div className="flex items-center gap-3">
        <div className="flex flex-col items-center gap-1">
          <ContactPhotoTile contact={draft} initials={contactInitials(item.title, draft)} />
          {!readOnly && (
            <div className="flex flex-col items-center text-xs">
              <button
                type="button"
                className="text-accent hover:underline"
                onClick={async () => {
                  const file = await pickPhoto()
                  if (!file) return
                  // A picture that cannot be stored leaves the photo as it was.
                  const got = await storePicture(file, contactPhotoOptions())
                  if (got) edit({ ...draft, photo: `ml:img/${got.uuid}`, photoBytes: got.bytes + SEAL_OVERHEAD })
                }}
              >
                {t(draft.photo ? 'contacts.changePhoto' : 'contacts.addPhoto')}
              </button>
              {draft.photo && (
                <button type="button" className="text-fg-muted hover:underline" onClick={() => edit({ ...draft, photo: '', photoBytes: 0 })}>
                  {t('contacts.removePhoto')}
                </button>
              )}
            </div>
          )}
        </div>
        <div className="grid min-w-0 flex-1 grid-cols-2 gap-2">
          {text('first', t('contacts.firstName'))}
          {text('last', t('contacts.lastName'))}
        </div>
      </div>
      {shown.has('nameParts') && (
        <div className="grid grid-cols-3 gap-2">
          {text('prefix', t('contacts.prefix'))}
          {text('middle', t('contacts.middleName'))}
          {text('suffix', t('contacts.suffix'))}
        </div>
      )}
      {shown.has('nickname') && text('nickname', t('contacts.nickname'))}
      {shown.has('phonetic') && (
        <div className="grid grid-cols-2 gap-2">
          <Field label={t('contacts.phoneticFirst')}>
            <input value={draft.phonetic.first} maxLength={LIMITS.text} readOnly={readOnly} onChange={(e) => edit(setPhonetic(draft, 'first', e.target.value))} className={inputClasses('sm', false)} />
          </Field>
          <Field label={t('contacts.phoneticLast')}>
            <input value={draft.phonetic.last} maxLength={LIMITS.text} readOnly={readOnly} onChange={(e) => edit(setPhonetic(draft, 'last', e.target.value))} className={inputClasses('sm', false)} />
          </Field>
        </div>
      )}
      {list('phones', t('contacts.groupPhone'), t('contacts.addPhone'), 'tel')}
      {list('emails', t('contacts.groupEmail'), t('contacts.addEmail'), 'email')}
      {shown.has('work') && (
        <div className="grid grid-cols-2 gap-2">
          {text('org', t('contacts.company'))}
          {text('department', t('contacts.department'))}
        </div>
      )}
      {shown.has('jobTitle') && text('jobTitle', t('contacts.jobTitle'))}
      {draft.addresses.length > 0 && (
        <FormGroup title={t('contacts.groupAddress')}>
          {draft.addresses.map((a, i) => (
            <div key={i} data-row="addresses" className="flex items-start gap-1.5">
              <LabelButton list="addresses" label={a.label} readOnly={readOnly} onChange={(label) => edit(setAddress(draft, i, { label }))} />
              <div className="grid min-w-0 flex-1 grid-cols-2 gap-1.5">
                <textarea
                  value={a.street}
                  maxLength={LIMITS.street}
                  readOnly={readOnly}
                  rows={2}
                  placeholder={t('contacts.street')}
                  aria-label={t('contacts.street')}
                  dir="auto"
                  onChange={(e) => edit(setAddress(draft, i, { street: e.target.value }))}
                  className={`${inputClasses('sm', false)} col-span-2 h-auto py-1.5`}
                />
                {addressPart(a, i, 'postal', t('contacts.postal'))}
                {addressPart(a, i, 'city', t('contacts.city'))}
                {addressPart(a, i, 'region', t('contacts.region'))}
                {addressPart(a, i, 'country', t('contacts.country'))}
              </div>
              {!readOnly && <RemoveButton disabled={!addressLines(a).length} onClick={() => edit(removeAddress(draft, i))} />}
            </div>
          ))}
        </FormGroup>
      )}
      {list('urls', t('contacts.groupWebsite'), t('contacts.addWebsite'), 'url')}
      {list('profiles', t('contacts.groupProfiles'), t('contacts.addProfile'))}
      {list('dates', t('contacts.groupDates'), t('contacts.addDate'))}
      {list('related', t('contacts.groupRelated'), t('contacts.addRelated'))}
      {shown.has('notes') && text('notes', t('contacts.itemNote'), { multiline: true })}
      {!readOnly && (
        <div>
          <Button
            variant="secondary"
            size="sm"
            icon={Plus}
            data-testid="contact-add-field"
            onClick={(e) => menu.open(e, addMenu(), e.detail === 0)}
          >
            {t('contacts.addField')}
          </Button>
        </div>
      )}
      <ContextMenu state={menu.state} onClose={menu.close} />
      <ItemFormFooter pinProtected={pin} onPinProtectedChange={(on) => { setPin(on); setChanged(true); setError(null) }} pinReady={pinReady} readOnly={readOnly}>
        <VaultFormActions saveError={error} readOnly={readOnly} isNew={isNew} saving={saving} onCancel={onDone} onSave={() => void save()} />
      </ItemFormFooter>
    </div>
  )
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex min-w-0 flex-col gap-1 text-[13px] font-medium text-fg-soft">
      {label}
      {children}
    </label>
  )
}

function FormGroup({ title, children }: { title: string; children: ReactNode }) {
  return (
    <fieldset className="flex flex-col gap-1.5">
      <legend className="mb-1 px-1 text-xs font-semibold tracking-wide text-fg-muted uppercase">{title}</legend>
      {children}
    </fieldset>
  )
}

function RemoveButton({ disabled, onClick }: { disabled: boolean; onClick: () => void }) {
  const { t } = useTranslation('common')
  return (
    <button
      type="button"
      aria-label={t('actions.remove')}
      disabled={disabled}
      onClick={onClick}
      className="inline-flex size-8 shrink-0 items-center justify-center rounded-lg text-fg-muted hover:bg-fg/8 hover:text-fg disabled:opacity-40"
    >
      <Minus aria-hidden="true" size={15} />
    </button>
  )
}

/** A row's label: a menu of the list's labels and "Custom label…", which makes it a text field. */
function LabelButton({ list, label, readOnly, onChange }: { list: DraftList; label: string; readOnly: boolean; onChange: (label: string) => void }) {
  const { t } = useTranslation('shell')
  const labelText = useLabelText()
  const menu = useContextMenu()
  const [custom, setCustom] = useState<string | null>(null)
  if (custom !== null) {
    const finish = (keep: boolean) => {
      if (keep) onChange(custom.trim())
      setCustom(null)
    }
    return (
      <input
        // Opened from the menu on purpose: the typing goes straight into it.
        autoFocus
        data-testid="contact-label-field"
        value={custom}
        maxLength={LIMITS.label}
        aria-label={t('contacts.labelCustom')}
        onChange={(e) => setCustom(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault()
            finish(true)
          } else if (e.key === 'Escape') {
            e.preventDefault()
            e.stopPropagation()
            finish(false)
          }
        }}
        onBlur={() => finish(true)}
        className={`${inputClasses('sm', false)} w-28 shrink-0`}
      />
    )
  }
  const items: ContextMenuItem[] = [
    ...LABEL_MENUS[list].map((l) => ({ label: labelText(l), checked: l === label, onSelect: () => onChange(l) })),
    { kind: 'separator' },
    { label: t('contacts.labelCustom'), onSelect: () => setCustom(KNOWN_LABELS.has(label) ? '' : label) },
  ]
  return (
    <>
      <button
        type="button"
        data-testid="contact-label"
        disabled={readOnly}
        aria-haspopup="menu"
        onClick={(e) => menu.open(e, items, e.detail === 0)}
        className="h-8 w-28 shrink-0 truncate rounded-lg px-2 text-start text-[13px] text-accent hover:bg-fg/8 disabled:text-fg-muted"
      >
        {labelText(label)}
      </button>
      <ContextMenu state={menu.state} onClose={menu.close} />
    </>
  )
}
