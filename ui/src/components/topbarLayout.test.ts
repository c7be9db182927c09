import { describe, expect, it } from 'vitest'
import { nextCondenseState } from './topbarLayout'

describe('toolbar condensing', () => {
  it.each([
    // state, available, need, needNow -> skill label hidden, hotkeys as icons
    [{ skillCondensed: false, hotkeyIconsCondensed: false }, 500, 480, 480, false, false],
    [{ skillCondensed: false, hotkeyIconsCondensed: false }, 500, 520, 520, true, false],
    // label hidden: it comes back only with 24 px to spare
    [{ skillCondensed: true, hotkeyIconsCondensed: false }, 500, 490, 420, true, false],
    [{ skillCondensed: true, hotkeyIconsCondensed: false }, 500, 470, 420, false, false],
    // still too wide without the label: hotkeys become icons
    [{ skillCondensed: true, hotkeyIconsCondensed: false }, 500, 560, 480, true, true],
    [{ skillCondensed: true, hotkeyIconsCondensed: true }, 500, 490, 430, false, true],
    [{ skillCondensed: true, hotkeyIconsCondensed: false }, 10, 200, 100, true, true],
  ])('%j in %s px (need %s, now %s)', (state, available, need, needNow, skill, icons) => {
    expect(nextCondenseState(state, { available, need, needNow })).toEqual({
      skillCondensed: skill,
      hotkeyIconsCondensed: icons,
    })
  })
})
