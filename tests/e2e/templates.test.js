// Template capture in the real application: a region of the screen becomes a template file
// in the user's template folder, and deleting its reference removes the file again.
import assert from 'node:assert/strict'
import { existsSync, statSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import * as h from './harness.js'

let app

before(async () => {
  app = await h.launch()
})

after(async () => {
  await app?.quit()
})

test('capture_template writes a template that delete_template removes', async (t) => {
  // A region with detail to find: the corner where the test window's red quarter meets the
  // magenta square in its middle (a plain region is refused).
  const target = await h.startTarget('E2E Template Source', '200x160+100+100')
  t.after(() => target.stop())
  const captured = await h.invoke(app.session, 'capture_template', {
    input: { rect: { x: 170, y: 150, w: 32, h: 24 }, name: 'e2e target' },
  })
  assert.equal(captured.ok, true, JSON.stringify(captured.value))
  const { template_ref: ref, template_path: file } = captured.value
  assert.match(ref, /^templates\/tpl_e2e_target_\d+_\d+\.png$/)
  assert.equal(path.basename(file), ref.slice('templates/'.length))
  assert.equal(path.basename(path.dirname(file)), 'templates')
  assert.ok(statSync(file).isFile())

  // A reference that leaves the folder is refused and removes nothing.
  assert.deepEqual(await h.invoke(app.session, 'delete_template', { templateRef: `templates/../templates/${path.basename(file)}` }), {
    ok: false,
    value: 'TEMPLATE_REF_INVALID',
  })
  assert.ok(existsSync(file))

  assert.deepEqual(await h.invoke(app.session, 'delete_template', { templateRef: ref }), { ok: true, value: null })
  assert.equal(existsSync(file), false)
  // Already gone: still success.
  assert.deepEqual(await h.invoke(app.session, 'delete_template', { templateRef: ref }), { ok: true, value: null })
})

test('capture_template refuses an image outside the capture folder', async () => {
  const refused = await h.invoke(app.session, 'capture_template', {
    input: { rect: { x: 0, y: 0, w: 4, h: 4 }, imageRef: '/etc/hostname' },
  })
  assert.deepEqual(refused, { ok: false, value: 'IMAGE_REF_INVALID' })
})
