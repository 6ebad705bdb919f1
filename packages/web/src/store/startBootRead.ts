// The page's first script, ahead of the main bundle: the notes read of the cold open starts now,
// on a device that keeps a phrase (only such a page opens the workspace, see main.tsx).
import { phraseKept } from '@/security/phraseKey'
import { startBootRead } from './bootRead'

if (phraseKept()) startBootRead()
