// Tests over the local store as a signed-in page has it: translations booted, a local data key
// held and sealing on; every test starts from empty storage and an empty database.
import { randomBytes } from '@marrowleaf/crypto'
import { beforeAll, beforeEach } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { db } from '@/store/db'
import { setLocalDataKey, setSealingEnabled } from '@/store/localSeal'

export function useSealedStore(): void {
  beforeAll(async () => {
    await bootLanguage
    setLocalDataKey(randomBytes(32))
    setSealingEnabled(true)
  })
  beforeEach(async () => {
    localStorage.clear()
    await Promise.all(db.tables.map((t) => t.clear()))
  })
}
