import { describe, expect, it } from 'vitest'
import { itemAvailable } from './EditorToolbar'

const noop = () => {}

describe('which bar items are offered', () => {
  it.each<[string, Parameters<typeof itemAvailable>[1], boolean]>([
    ['image', {}, false],
    ['image', { onImage: noop }, true],
    ['image', { onImage: noop, hideEncryptedMedia: true }, false],
    ['attach', { onAttach: noop }, true],
    ['fromFiles', {}, false],
    ['audio', { onAudio: noop }, false],
    ['audio', { onAudio: noop, canRecord: true }, true],
    ['customize', { onCustomize: noop }, true],
    ['customize', { onCustomize: noop, narrow: true }, false],
    ['customize', {}, true],
    ['markdownView', {}, false],
    ['markdownView', { onMarkdownView: noop }, true],
    ['bold', {}, true],
    ['link', {}, true],
  ])('%s with %j', (key, props, offered) => {
    expect(itemAvailable(key, props)).toBe(offered)
  })
})
