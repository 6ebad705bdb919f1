// The sync service's key as the native host serves it: a meta element of the app page (see
// serviceConfig, which reads it once). Tests in a DOM point the page at a service of their own with it.
import { SYNC_KEY_META, rereadServedKey } from '@/lib/serviceConfig'

/** Gives the page the key as the host would; null takes the element away (a build without a key). */
export function serveSyncKey(key: string | null): void {
  let meta = document.head.querySelector<HTMLMetaElement>(`meta[name="${SYNC_KEY_META}"]`)
  if (key === null) {
    meta?.remove()
    rereadServedKey()
    return
  }
  if (!meta) {
    meta = document.createElement('meta')
    meta.name = SYNC_KEY_META
    document.head.append(meta)
  }
  meta.content = key
  rereadServedKey()
}
