// Comparing recovery phrases: the same words whatever the spacing and capitals,
// in time that does not depend on where they first differ.

export function normalisePhrase(phrase: string): string {
  return phrase.trim().toLowerCase().split(/\s+/).filter(Boolean).join(' ')
}

export function samePhrase(a: string, b: string): boolean {
  const enc = new TextEncoder()
  const x = enc.encode(normalisePhrase(a))
  const y = enc.encode(normalisePhrase(b))
  if (x.length !== y.length) return false
  let diff = 0
  for (let i = 0; i < x.length; i++) diff |= x[i] ^ y[i]
  return diff === 0
}
