// The look before the page's first frame: a script of its own, ahead of the main bundle and the
// only one that frame waits for, so the page's own boot spinner (index.html) shows in the user's
// colours while the rest still loads. The entry module imports it first, so the look is also the
// first of its boot steps where this script was not given on its own (the development server).
import { applyStoredMode } from './theme'

applyStoredMode()
