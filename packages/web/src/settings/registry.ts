// Every searchable setting: its section, its tab and the key of its row's title. A pane marks
// each row with `data-setting` = the entry's id, which is how a search hit finds its row. Entries
// of sections or tabs no pane draws yet are data here; the search leaves them out until a pane
// plugs in (sections.tsx).

export type SectionId =
  | 'stats' | 'import' | 'design' | 'editor' | 'formatBar' | 'lists' | 'trackers' | 'date'
  | 'plan' | 'security' | 'me' | 'storage' | 'hotkeys' | 'browser' | 'about' | 'help' | 'language'

/** Where an entry may show. */
export type ShownOn = 'keyboard' | 'paneLayout' | 'realAccount' | 'desktopApp' | 'captureBlock' | 'extension' | 'extensionAccount'

export interface SettingEntry {
  id: string
  section: SectionId
  tab?: string
  /** A translation key, or the plain product name when `brand` is set. */
  label: string
  /** Label keys of its choices, searched too. */
  options?: readonly string[]
  /** Its search words are the text of `keywordKey(entry)`. */
  keywords?: boolean
  shownOn?: ShownOn
  brand?: boolean
  isSection?: boolean
}

export const SECTION_LABEL: Record<SectionId, string> = {
  stats: 'notes:settings.statsLabel',
  import: 'notes:settings.importLabel',
  plan: 'notes:settings.planLabel',
  storage: 'notes:settings.storageLabel',
  security: 'notes:settings.securityLabel',
  me: 'notes:settings.accountLabel',
  design: 'notes:settings.appearanceLabel',
  editor: 'notes:settings.editorLabel',
  formatBar: 'notes:settings.formatBarLabel',
  lists: 'notes:settings.listsLabel',
  trackers: 'notes:settings.trackersLabel',
  language: 'notes:settings.languageLabel',
  date: 'notes:settings.dateLabel',
  hotkeys: 'landing:about.tabs.hotkeys',
  browser: 'shell:apps.railLabel',
  about: 'notes:settings.aboutLabel',
  help: 'notes:settings.helpLabel',
}

/** Tab labels, by "section/tab". */
export const TAB_LABEL: Record<string, string> = {
  'stats/wellness': 'stats:tabs.wellness',
  'stats/writing': 'stats:tabs.writing',
  'stats/medication': 'stats:tabs.medication',
  'stats/mood': 'stats:tabs.mood',
  'import/import': 'importExport:tabs.import',
  'import/export': 'importExport:tabs.export',
  'import/restore': 'importExport:tabs.restore',
  'import/wellness': 'importExport:tabs.wellness',
  'security/pin': 'security:modal.tabPin',
  'security/biometric': 'security:modal.tabBiometricShort',
  'security/phrase': 'security:modal.tabPhraseShort',
  'security/twoFactor': 'security:modal.tabTwoFactor',
  'plan/connectedAccounts': 'security:connectedAccounts.title',
  'plan/keyCustody': 'security:custody.title',
  'plan/overview': 'settings:plan.overview',
  'date/format': 'settings:date.tabFormat',
  'date/calendar': 'settings:date.tabCalendar',
  'editor/display': 'settings:appearance.editorTabDisplay',
  'editor/behavior': 'settings:appearance.editorTabBehavior',
  'lists/general': 'settings:appearance.listsTabGeneral',
  'lists/sidebar': 'settings:appearance.sidebarTitle',
  'trackers/trackers': 'trackers:tabs.trackers',
  'trackers/questions': 'trackers:tabs.questions',
  'trackers/checkIn': 'trackers:tabs.checkIn',
  'trackers/factors': 'trackers:tabs.factors',
  'trackers/medications': 'trackers:tabs.medications',
  'trackers/custom': 'trackers:tabs.custom',
  'about/about': 'landing:about.tabs.about',
  'hotkeys/typing': 'settings:appearance.toolbarTabTyping',
  'hotkeys/drawing': 'notes:newMenu.drawing',
  'about/rating': 'landing:about.tabs.rating',
}

export function keywordKey(entry: Pick<SettingEntry, 'id'>): string {
  return `settingsSearch:keywords.${entry.id.replaceAll('.', '_')}`
}

const SECTION_SHOWN: Partial<Record<SectionId, ShownOn>> = { hotkeys: 'keyboard', browser: 'extension' }

const sectionEntries: SettingEntry[] = (Object.keys(SECTION_LABEL) as SectionId[]).map((section) => ({
  id: `section.${section}`,
  section,
  label: SECTION_LABEL[section],
  keywords: true,
  isSection: true,
  ...(SECTION_SHOWN[section] ? { shownOn: SECTION_SHOWN[section] } : {}),
}))

type Row = [id: string, label: string, extra?: Partial<SettingEntry>]
const rows = (section: SectionId, list: Row[], common: Partial<SettingEntry> = {}): SettingEntry[] =>
  list.map(([id, label, extra]) => ({ id, section, label, keywords: true, ...common, ...extra }))

const IMPORT_SOURCES: [string, string | null][] = [
  ['browser-bookmarks', 'importExport:sources.browserBookmarks'], ['vcard', 'importExport:sources.vcard'],
  ['apple-journal', 'Apple Journal'], ['apple-notes', 'Apple Notes'], ['bear', 'Bear'], ['evernote', 'Evernote'],
  ['excalidraw', 'Excalidraw'], ['google-calendar', 'Google Calendar'], ['google-keep', 'Google Keep'],
  ['ia-writer', 'iA Writer'], ['joplin', 'Joplin'], ['markdown-folder', 'importExport:sources.markdownFolder'],
  ['nextcloud-notes', 'Nextcloud Notes'], ['notesnook', 'Notesnook'], ['obsidian', 'Obsidian'],
  ['samsung-notes', 'Samsung Notes'], ['simplenote', 'Simplenote'], ['standard-notes', 'Standard Notes'],
  ['typora', 'Typora'], ['upnote', 'UpNote'], ['zettlr', 'Zettlr'], ['bitwarden', 'Bitwarden'],
  ['browser-passwords', 'importExport:sources.browserPasswords'],
]

// Section entries last: where a row and its section match alike, the row is the first hit.
export const SETTING_ENTRIES: readonly SettingEntry[] = [
  ...rows('stats', [
    ['stats.writing', 'stats:writing.title', { tab: 'writing' }], ['stats.streak', 'stats:streak.title'],
    ['stats.milestones', 'stats:milestones.title'], ['stats.wellness', 'stats:wellness.title', { tab: 'wellness' }],
    ['stats.overview', 'stats:overview.title'], ['stats.medication', 'stats:medication.title', { tab: 'medication' }],
    ['stats.patterns', 'stats:patterns.title', { tab: 'wellness' }], ['stats.moodTrend', 'stats:mood.trendTitle', { tab: 'mood' }],
    ['stats.yearInPixels', 'stats:mood.yearInPixels', { tab: 'mood' }],
  ]),
  ...rows('date', [
    ['journals.titles', 'settings:journals.titlesTitle'], ['journals.suffix', 'settings:journals.suffixPlaceholder'],
    ['language.dateFormat', 'settings:language.dateFormatTitle'], ['language.clock', 'settings:language.clockTitle'],
  ], { tab: 'format' }),
  ...rows('date', [
    ['calendar.alertTimed', 'settings:calendar.alertTimed'], ['calendar.alertAllDay', 'settings:calendar.alertAllDay'],
    ['calendar.alertBirthday', 'settings:calendar.alertBirthday'], ['calendar.reminderTitles', 'settings:calendar.reminderTitles'],
    ['calendar.where', 'settings:calendar.where'], ['calendar.weekStart', 'settings:calendar.weekStart'],
    ['calendar.weekNumbers', 'settings:calendar.weekNumbers'], ['calendar.hours', 'settings:calendar.hours'],
  ], { tab: 'calendar' }),
  ...rows('import', [
    ['import.import', 'importExport:tabs.import', { tab: 'import' }], ['import.webcal', 'importExport:webcal.title', { tab: 'import' }],
    ['import.export', 'importExport:tabs.export', { tab: 'export' }], ['import.restore', 'importExport:tabs.restore', { tab: 'restore' }],
    ['import.wellness', 'importExport:tabs.wellness', { tab: 'wellness' }],
  ]),
  ...IMPORT_SOURCES.map(([source, label]): SettingEntry => ({
    id: `import.source.${source}`, section: 'import', tab: 'import', label: label!, ...(label!.includes(':') ? { keywords: true } : { brand: true }),
  })),
  ...rows('import', [
    ['export.zipBackup', 'importExport:export.zipBackup'], ['export.encryptedZip', 'importExport:export.encryptedZip'],
    ['export.encryptedBackup', 'importExport:export.encryptedBackup'], ['export.htmlArchive', 'importExport:export.htmlArchive'],
    ['export.textBackup', 'importExport:export.textBackup'], ['export.bookmarks', 'importExport:export.bookmarks'],
    ['export.contacts', 'importExport:export.contacts'], ['export.calendar', 'importExport:export.calendar'],
    ['export.drawings', 'importExport:export.drawings'], ['export.vault', 'importExport:export.vault'],
  ], { tab: 'export' }),
  ...rows('import', [['restore.fullBackup', 'importExport:restore.fullBackup'], ['restore.encryptedBackup', 'importExport:restore.encryptedBackup']], { tab: 'restore' }),
  ...rows('import', [
    ['wellness.aiPrompt', 'importExport:wellness.aiPrompt'], ['wellness.doctorReport', 'importExport:wellness.doctorReport'],
    ['wellness.json', 'importExport:wellness.json'], ['wellness.csv', 'importExport:wellness.csv'],
  ], { tab: 'wellness' }),
  ...rows('plan', [
    ['plan.devices', 'settings:devices.title'], ['plan.signOut', 'shell:workspace.signOut'], ['plan.dangerZone', 'settings:danger.title'],
    ['account.connectedAccounts', 'security:connectedAccounts.title', { shownOn: 'realAccount', tab: 'connectedAccounts' }],
    ['security.custody', 'security:custody.title', { shownOn: 'realAccount', tab: 'keyCustody' }],
  ]),
  ...rows('storage', [
    ['storage.quota', 'settings:storage.quota'], ['storage.images', 'notes:settings.imagesLabel'], ['images.spaceSaver', 'settings:images.spaceSaver'],
    ['images.contactPhotos', 'settings:images.contactPhotos'], ['images.removeLocation', 'settings:images.removeLocation'],
  ]),
  ...rows('security', [
    ['security.pin', 'security:modal.tabPin'], ['security.setPin', 'security:pinTab.setPin'], ['security.removePin', 'security:pinTab.removePin'],
    ['security.reaskAfter', 'security:pinTab.reaskAfter'],
  ], { tab: 'pin' }),
  ...rows('security', [
    ['security.biometric', 'security:modal.tabBiometricShort'], ['security.enableBiometric', 'security:biometricTab.enable'],
    ['security.biometricSetUpAgain', 'security:biometricTab.setUpAgain'], ['security.appLock', 'security:biometricTab.lockOnOpen'],
    ['security.relockAfter', 'security:biometricTab.relockAfter'],
    ['security.blockCapture', 'security:biometricTab.blockCapture', { shownOn: 'captureBlock' }],
  ], { tab: 'biometric' }),
  ...rows('security', [
    ['security.phrase', 'security:modal.tabPhraseShort'], ['security.qrCode', 'security:phraseView.showQr'], ['security.copyPhrase', 'security:phraseView.copyPhrase'],
  ], { tab: 'phrase' }),
  ...rows('security', [['security.twoFactor', 'security:twoFactor.title', { shownOn: 'realAccount' }]], { tab: 'twoFactor' }),
  ...rows('me', [
    ['me.thisDevice', 'settings:devices.thisDevice'], ['me.pauseSync', 'settings:syncStatus.pause'], ['me.filesWifiOnly', 'settings:syncStatus.filesWifiOnly'],
    ['me.where', 'settings:syncStatus.where'], ['me.accountId', 'settings:syncStatus.accountId'], ['me.activity', 'settings:syncStatus.activity'],
    ['me.dms', 'settings:danger.inactivitySwitch'],
  ]),
  ...rows('lists', [
    ['appearance.openInTabs', 'settings:appearance.openInTabsTitle', { shownOn: 'paneLayout' }], ['appearance.favicons', 'settings:appearance.faviconsTitle'],
    ['appearance.startView', 'settings:appearance.startViewTitle'], ['appearance.view', 'settings:appearance.viewModeTitle'],
    ['appearance.spaces', 'settings:appearance.spacesTitle', { tab: 'sidebar' }], ['appearance.sidebar', 'settings:appearance.sidebarTitle', { tab: 'sidebar' }],
  ]),
  ...rows('design', [
    ['appearance.mode', 'settings:appearance.modeTitle'], ['appearance.theme', 'settings:appearance.themesTitle'],
    ['appearance.customThemes', 'settings:appearance.custom.newTheme'], ['appearance.appZoom', 'settings:appearance.appZoomTitle', { shownOn: 'desktopApp' }],
    ['appearance.tintNotes', 'settings:appearance.tintNotesTitle'],
  ]),
  ...rows('editor', [
    ['appearance.textSize', 'settings:appearance.textSizeTitle'], ['appearance.lineSpacing', 'settings:appearance.lineSpacingTitle'],
    ['appearance.contentWidth', 'settings:appearance.contentWidthTitle'], ['appearance.editor', 'settings:appearance.editorModeDesc'],
    ['appearance.copyFormat', 'settings:appearance.copyFormatTitle', { tab: 'behavior' }], ['appearance.pasteFormat', 'settings:appearance.pasteFormatTitle', { tab: 'behavior' }],
    ['appearance.invisibles', 'settings:appearance.invisiblesTitle'], ['appearance.linkModifier', 'settings:appearance.linkModifierTitle', { tab: 'behavior' }],
    ['appearance.typedSymbols', 'settings:appearance.typedSymbolsTitle', { tab: 'behavior' }], ['appearance.noteFont', 'settings:appearance.noteFontTitle'],
    ['appearance.confirmTrash', 'settings:appearance.confirmTrashTitle', { tab: 'behavior' }], ['appearance.taskConfetti', 'settings:appearance.taskConfettiTitle', { tab: 'behavior' }],
    ['appearance.sinkChecked', 'settings:appearance.sinkCheckedTitle', { tab: 'behavior' }],
    ['appearance.defaultApps', 'settings:appearance.defaultAppsTitle', { shownOn: 'desktopApp', tab: 'behavior' }],
    ['appearance.tray', 'settings:appearance.trayTitle', { shownOn: 'desktopApp', tab: 'behavior' }],
  ]),
  ...rows('formatBar', [['appearance.formatBar', 'notes:settings.formatBarLabel']]),
  ...rows('trackers', [
    ['trackers.setup', 'trackers:settings.setup', { tab: 'trackers' }], ['trackers.habitQuestions', 'trackers:settings.habitQuestions', { tab: 'questions' }],
    ['trackers.ownHabits', 'trackers:settings.ownHabits', { tab: 'questions' }], ['trackers.custom', 'trackers:settings.custom', { tab: 'custom' }],
    ['trackers.factors', 'trackers:settings.factors', { tab: 'factors' }], ['trackers.medications', 'trackers:settings.medications', { tab: 'medications' }],
    ['trackers.medicationCard', 'trackers:settings.medicationCard', { tab: 'medications' }], ['calendar.checkInReminder', 'trackers:settings.checkInReminder', { tab: 'checkIn' }],
  ]),
  ...rows('language', [
    ['language.spellCheck', 'settings:appearance.spellCheckTitle'], ['language.language', 'notes:settings.languageLabel'],
    ['language.reportMistake', 'settings:language.reportMistake'],
  ]),
  ...rows('hotkeys', [
    ['hotkeys.typing', 'settings:appearance.toolbarTabTyping', { tab: 'typing' }], ['hotkeys.singleKeys', 'landing:about.singleKeysTitle', { tab: 'typing' }],
    ['hotkeys.drawing', 'notes:newMenu.drawing', { tab: 'drawing' }],
  ], { shownOn: 'keyboard' }),
  ...rows('browser', [
    ['browser.install', 'shell:apps.install', { shownOn: 'extension' }], ['browser.features', 'shell:apps.features', { shownOn: 'extensionAccount' }],
    ['browser.connect', 'shell:apps.connect', { shownOn: 'extensionAccount' }],
  ]),
  ...rows('about', [
    ['about.about', 'landing:about.tabs.about'], ['about.version', 'landing:about.versionHeading'], ['about.roadmap', 'landing:header.roadmap'],
    ['about.openSource', 'landing:trust.openSourceHeading'], ['about.feedback', 'landing:about.feedbackHeading'],
    ['about.dataStorage', 'landing:trust.dataStorageHeading'], ['about.favicons', 'landing:trust.faviconsHeading'],
    ['about.legal', 'landing:about.legalHeading'], ['about.changelog', 'landing:about.whatsNew'],
  ], { tab: 'about' }),
  ...rows('about', [['about.rating', 'landing:about.tabs.rating']], { tab: 'rating' }),
  ...sectionEntries,
]

/** What holds where the window runs; an entry with a condition shows only where it holds. */
export type ShownEnv = Record<ShownOn, boolean>

export function entryShown(entry: SettingEntry, env: ShownEnv): boolean {
  return !entry.shownOn || env[entry.shownOn]
}
