import { describe, expect, it } from 'vitest'
import { vaultFieldList, vaultFieldsMarkdown } from './vaultFields'

// Labels stand for themselves, so the expected texts show which key was used.
const tr = { t: (key: string) => key.split('.').pop()!, exists: (key: string) => key.endsWith('.mobile') }

describe('vaultFieldList', () => {
  it('lists a login with its extras, secrets marked', () => {
    const list = vaultFieldList({
      type: 'login',
      body: JSON.stringify({ username: 'me', password: 'pw', url: 'https://a.example', notes: 'n', files: ['[k.txt|1|text/plain](ml:file/11111111-2222-3333-4444-555555555555)'] }),
      trackers: {
        login: {
          extraUrls: ['https://b.example'],
          fields: [
            { id: '1', label: 'PIN', value: '1234', type: 'hidden' },
            { id: '2', label: '', value: 'plain', type: 'text' },
            { id: '3', label: 'Empty', value: '', type: 'text' },
          ],
        },
      },
    })
    expect(list.fields).toEqual([
      { label: 'auth:loginForm.usernameLabel', value: 'me' },
      { label: 'auth:loginForm.passwordLabel', value: 'pw', secret: true },
      { label: 'auth:loginForm.websiteLabel', value: 'https://a.example' },
      { label: 'auth:loginForm.websiteLabel', value: 'https://b.example' },
      { label: 'shell:vaultItem.customField', labelText: 'PIN', value: '1234', secret: true },
      { label: 'shell:vaultItem.customField', value: 'plain' },
    ])
    expect(list.files).toEqual(['k.txt'])
    expect(list.notes).toBe('n')
  })

  it('groups a card number and names its network', () => {
    const list = vaultFieldList({ type: 'card', body: JSON.stringify({ cardNumber: '4111111111111111', expMonth: '01', expYear: '30' }) })
    expect(list.fields.map((f) => f.value)).toEqual(['4111 1111 1111 1111', 'Visa', '01/30'])
  })
})

describe('vaultFieldsMarkdown', () => {
  it('writes bold labels with code values, fenced as the value needs', () => {
    const md = vaultFieldsMarkdown(
      {
        fields: [
          { label: 'x.user', labelText: 'My *label*', value: 'a`b' },
          { label: 'x.key', value: '`tick' },
          { label: 'x.multi', value: 'line1\n```\nline3' },
          { label: 'shell:contacts.groupPhone', entryLabel: 'mobile', value: '123' },
        ],
        notes: 'free text',
        notesLabel: 'x.notes',
        files: ['a_b.txt'],
      },
      tr,
    )
    expect(md).toBe(
      [
        '**My \\*label\\*:** ``a`b``',
        '**key:** `` `tick ``',
        '**multi:**\n\n````\nline1\n```\nline3\n````',
        '**groupPhone (mobile):** `123`',
        '**notes:**\n\nfree text',
        '**files:**\n\n- a\\_b.txt',
      ].join('\n\n'),
    )
  })
})
