// The application as users start it (no WebDriver, no automation flag), on a desktop with a
// compositing manager (this session's xcompmgr): the toolbar, the skill palette, a capture by
// F8 and a drag over a test window's picture, find-and-click of it, a dialog and auto-click
// with ripples, checked by what the X server shows and what the test window receives. See
// user_mode.js; user_mode_plain.test.js runs the same on a desktop without one.
import { test } from 'node:test'
import { runUserMode } from './user_mode.js'

test('as users start it, with a compositing manager', { timeout: 170000 }, async (t) => {
  await runUserMode(t, 'composited')
})
