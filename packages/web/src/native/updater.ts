// The updater plugin: asks the release feed for a newer build, downloads it and
// installs it. The host verifies each archive's signature before installing.
//
// `plugin:updater|check` answers null (no update) or the update's facts with a
// resource id; the other commands act on that id.
import { invoke } from './core'

export interface UpdateFacts {
  rid: number
  version: string
  currentVersion: string
  date: string | null
  body: string | null
}

export interface Update extends UpdateFacts {
  /** Fetches the archive without installing it (installed later with `install`). */
  download(): Promise<void>
  /** Installs an archive fetched by `download`. */
  install(): Promise<void>
  downloadAndInstall(): Promise<void>
}

function readFacts(answer: unknown): UpdateFacts {
  const a = answer as Partial<Record<keyof UpdateFacts, unknown>> | null
  if (!a || typeof a !== 'object' || typeof a.version !== 'string' || typeof a.rid !== 'number')
    throw new Error('[native] unreadable answer of the updater check')
  return {
    rid: a.rid,
    version: a.version,
    currentVersion: typeof a.currentVersion === 'string' ? a.currentVersion : '',
    date: typeof a.date === 'string' ? a.date : null,
    body: typeof a.body === 'string' ? a.body : null,
  }
}

/** The newer update the release feed offers, or null when this build is current. */
export async function check(): Promise<Update | null> {
  const answer = await invoke<unknown>('plugin:updater|check')
  if (answer === null || answer === undefined) return null
  const facts = readFacts(answer)
  const act = (command: string) => () => invoke<void>(`plugin:updater|${command}`, { rid: facts.rid })
  return {
    ...facts,
    download: act('download'),
    install: act('install'),
    downloadAndInstall: act('download_and_install'),
  }
}
