// Stored pictures in lists, pickers and item headers: read (and so decrypted) only once they
// are about to be seen, shown from the page's one set of picture URLs, and held there while shown.
import { useEffect, useRef, useState } from 'react'
import { blobId } from '@/store/blobRefs'
import { keptImageUrl, loadHeldImageUrl } from './EncryptedImage'

/** The shown address of a stored picture ("ml:img/<id>" or its id); null until read or when missing. */
export function useStoredPictureUrl(reference: string | null | undefined, visible = true): string | null {
  const id = reference ? blobId(reference.replace(/^ml:img\//, '')) : null
  const [url, setUrl] = useState<string | null>(() => (id ? (keptImageUrl(id) ?? null) : null))
  useEffect(() => {
    setUrl(id ? (keptImageUrl(id) ?? null) : null)
    if (!id || !visible) return
    let live = true
    let release: (() => void) | null = null
    loadHeldImageUrl(id).then(
      (got) => {
        if (!live) return got?.release()
        release = got?.release ?? null
        setUrl(got?.url ?? null)
      },
      () => live && setUrl(null),
    )
    return () => {
      live = false
      release?.()
    }
  }, [id, visible])
  return url
}

function useNearView<T extends Element>(): [React.RefObject<T | null>, boolean] {
  const ref = useRef<T>(null)
  const [near, setNear] = useState(typeof IntersectionObserver === 'undefined')
  useEffect(() => {
    const el = ref.current
    if (!el || near) return
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setNear(true), { rootMargin: '100% 0px' })
    observer.observe(el)
    return () => observer.disconnect()
  }, [near])
  return [ref, near]
}

/** A stored picture, read once it comes within a view height of the visible part. */
export function LazyStoredPicture({ uuid, alt = '', className }: { uuid: string; alt?: string; className?: string }) {
  const [ref, near] = useNearView<HTMLSpanElement>()
  const url = useStoredPictureUrl(uuid, near)
  return <span ref={ref} className={className}>{url && <img src={url} alt={alt} draggable={false} className="size-full object-cover" />}</span>
}

/** A picture of any address, loaded once it comes within a view height of the visible part. */
export function LazyImage({ src, alt = '', className }: { src: string; alt?: string; className?: string }) {
  const [ref, near] = useNearView<HTMLSpanElement>()
  return <span ref={ref} className={className}>{near && <img src={src} alt={alt} draggable={false} className="size-full object-cover" />}</span>
}
