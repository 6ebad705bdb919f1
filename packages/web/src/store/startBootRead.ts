// The page's first script, ahead of the main bundle: the reads of the cold open start now (the
// sign-in's key-value rows, then the notes), on a device that keeps a phrase (only such a page
// opens the workspace, see main.tsx).
import { BOOT_KV_ROWS } from './bootRows'
import { phraseKept } from './phraseKey'
import { DB_NAME, startBootRead } from './bootRead'

if (phraseKept()) startBootRead(DB_NAME, BOOT_KV_ROWS)
