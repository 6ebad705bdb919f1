// The ranked search of a shard, computed from the library's own index with the
// library's scoring (its BM25 variant, prefix weights, AND and the final
// sort), so that every score and the order of ties come out as the library's.
// The library keeps a result object, a term list and a match record per
// matching item and term, and merges them per query word: for a common word or
// a short prefix over 25,000 items that was most of a shard's answer. Here the
// scores accumulate in arrays, and items that an earlier word already ruled
// out are not scored again.
import type MiniSearch from 'minisearch'

/** The index data of one term: per field number, the items' numbers and how often the term occurs in that field. */
type FieldTermData = Map<number, Map<number, number>>

/** The parts of the library's index this reads (its own fields; the equivalence test holds them to the library's answers). */
interface LibraryIndex {
  _index: {
    get(term: string): FieldTermData | undefined
    atPrefix(prefix: string): Iterable<[string, FieldTermData]>
  }
  _fieldIds: Record<string, number>
  _avgFieldLength: number[]
  _fieldLength: Map<number, number[]>
  _documentIds: Map<number, string>
  _documentCount: number
  _dirtCount: number
  _nextId: number
  removeTerm(fieldId: number, docId: number, term: string): void
}

/** The library's defaults for the weights and the BM25 parameters, which the search options leave as they are. */
const PREFIX_WEIGHT = 0.375
const BM25 = { k: 1.2, b: 0.7, d: 0.5 }

/** The library's formula, written as it is so that the floating-point steps are the same; the first factor apart, as it is the same for a term's items. */
function inverseDocFreq(matchingCount: number, totalCount: number): number {
  return Math.log(1 + (totalCount - matchingCount + 0.5) / (matchingCount + 0.5))
}

function bm25(invDocFreq: number, termFreq: number, fieldLength: number, avgFieldLength: number): number {
  const { k, b, d } = BM25
  return invDocFreq * (d + termFreq * (k + 1) / (termFreq + k * (1 - b + b * fieldLength / avgFieldLength)))
}

/** The items' field lengths by item number and field, for an index as it stood: a map lookup per posting cost a common word a third of its time. */
const lengthsOf = new WeakMap<object, { nextId: number; count: number; fields: number; lengths: Float64Array }>()

function fieldLengths(lib: LibraryIndex): { fields: number; lengths: Float64Array } {
  const known = lengthsOf.get(lib)
  // Every add raises the next number and every discard lowers the count: the pair changes with any change.
  if (known && known.nextId === lib._nextId && known.count === lib._documentCount) return known
  const fields = Object.keys(lib._fieldIds).length
  const lengths = new Float64Array(lib._nextId * fields)
  for (const [docId, perField] of lib._fieldLength) for (let f = 0; f < fields; f++) lengths[docId * fields + f] = perField[f]
  const made = { nextId: lib._nextId, count: lib._documentCount, fields, lengths }
  lengthsOf.set(lib, made)
  return made
}

export interface Ranked {
  /** The items' ids, best score first (ties in the library's order). */
  ids: string[]
  scores: number[]
}

/**
 * The library's `search` for these processed query terms, with prefix matching,
 * no fuzzy matching, the field boosts given (in the index's field order) and
 * AND between the terms.
 */
export function rankTerms(index: MiniSearch, terms: readonly string[], boosts: Readonly<Record<string, number>>): Ranked {
  const lib = index as unknown as LibraryIndex
  if (!terms.length) return { ids: [], scores: [] }
  const fields = Object.keys(boosts)
  const size = lib._nextId
  const { fields: stride, lengths } = fieldLengths(lib)
  // Without discarded items not yet vacuumed, every posting is of a held item.
  const clean = lib._dirtCount === 0
  // The running AND: how many query terms each item matched so far, and its summed score.
  const matched = new Int32Array(size)
  const total = new Float64Array(size)
  // One query term's score per item, and the items in the order the term first met them.
  const termScore = new Float64Array(size)
  const stamp = new Int32Array(size)
  let met: number[] = []
  for (let i = 0; i < terms.length; i++) {
    const term = terms[i]
    met = []
    const score = (derived: string, weight: number, data: FieldTermData | undefined) => {
      if (data == null) return
      for (const field of fields) {
        const fieldId = lib._fieldIds[field]
        const freqs = data.get(fieldId)
        if (freqs == null) continue
        const fieldBoost = boosts[field]
        let matching = freqs.size
        let invDocFreq = inverseDocFreq(matching, lib._documentCount)
        const avgFieldLength = lib._avgFieldLength[fieldId]
        // forEach: a for-of over the entries made a pair per posting.
        freqs.forEach((termFreq, docId) => {
          // A discarded item's entries are cleaned as the library cleans them while it searches: they change later idf.
          if (!clean && !lib._documentIds.has(docId)) {
            lib.removeTerm(fieldId, docId, derived)
            matching -= 1
            invDocFreq = inverseDocFreq(matching, lib._documentCount)
            return
          }
          if (matched[docId] !== i) return
          const fieldLength = lengths[docId * stride + fieldId]
          const weighted = weight * 1 * fieldBoost * 1 * bm25(invDocFreq, termFreq, fieldLength, avgFieldLength)
          if (stamp[docId] !== i + 1) {
            stamp[docId] = i + 1
            termScore[docId] = weighted
            met.push(docId)
          } else {
            termScore[docId] += weighted
          }
        })
      }
    }
    score(term, 1, lib._index.get(term))
    for (const [derived, data] of lib._index.atPrefix(term)) {
      const distance = derived.length - term.length
      if (!distance) continue
      score(derived, PREFIX_WEIGHT * derived.length / (derived.length + 0.3 * distance), data)
    }
    for (const docId of met) {
      matched[docId] = i + 1
      total[docId] = i === 0 ? termScore[docId] : total[docId] + termScore[docId]
    }
  }
  // The library multiplies by the number of distinct query terms an item matched: with AND, all of them.
  const quality = new Set(terms).size || 1
  // `met` holds the last term's items in the order it met them, which is the order of the library's AND before its stable sort.
  const order = met.map((docId) => ({ docId, score: total[docId] * quality }))
  order.sort((a, b) => b.score - a.score)
  return { ids: order.map((r) => lib._documentIds.get(r.docId)!), scores: order.map((r) => r.score) }
}
